#!/usr/bin/python3
"""Writes MIDI fixture files with python3-mido, an encoder independent of ours, and
next to each one the event listing that our reader must give for it.

    /usr/bin/python3 tools/dev/gen_midi_fixtures.py [OUT_DIR]   (default tests/fixtures/midi)

The .mid and .txt files are committed, so the tests need no python. mido writes
running status for repeated channel statuses, which the reader must follow.

Listing format, one line per message, in track order then file order:
    T<track> <absolute tick> <delta> <kind> <fields...>
"""
import os
import sys

import mido
from mido.midifiles.midifiles import encode_variable_int

# Major and minor key names as mido spells them, by signed count of accidentals
# (sharps positive, flats negative).
MAJOR_KEYS = {'C': 0, 'G': 1, 'D': 2, 'A': 3, 'E': 4, 'B': 5, 'F#': 6, 'C#': 7,
              'F': -1, 'Bb': -2, 'Eb': -3, 'Ab': -4, 'Db': -5, 'Gb': -6, 'Cb': -7}
MINOR_KEYS = {'Am': 0, 'Em': 1, 'Bm': 2, 'F#m': 3, 'C#m': 4, 'G#m': 5, 'D#m': 6, 'A#m': 7,
              'Dm': -1, 'Gm': -2, 'Cm': -3, 'Fm': -4, 'Bbm': -5, 'Ebm': -6, 'Abm': -7}

TEXT_METAS = {'text': 1, 'copyright': 2, 'track_name': 3, 'instrument_name': 4,
              'lyrics': 5, 'marker': 6, 'cue_marker': 7}


def key_value(key):
    """The packed key: count of accidentals, 0x80 for flats, 0x40 for minor."""
    minor = key in MINOR_KEYS
    n = MINOR_KEYS[key] if minor else MAJOR_KEYS[key]
    return abs(n) | (0x80 if n < 0 else 0) | (0x40 if minor else 0)


def describe(msg):
    """Kind and fields of one message, as the reader decodes them."""
    t = msg.type
    if not msg.is_meta:
        ch = getattr(msg, 'channel', 0) + 1
    if t == 'note_off':
        return f'note_off ch={ch} note={msg.note}'
    if t == 'note_on':
        return f'note_on ch={ch} note={msg.note} vel={msg.velocity}'
    if t == 'polytouch':
        return f'key_pressure ch={ch} note={msg.note} pressure={msg.value}'
    if t == 'control_change':
        return f'control ch={ch} cc={msg.control} value={msg.value}'
    if t == 'program_change':
        return f'program ch={ch} program={msg.program}'
    if t == 'aftertouch':
        return f'channel_pressure ch={ch} pressure={msg.value}'
    if t == 'pitchwheel':
        return f'pitch ch={ch} pitch={msg.pitch}'
    if t == 'sysex':
        size = 1 + len(encode_variable_int(len(msg.data) + 1)) + len(msg.data) + 1
        return f'sysex size={size}'
    raw = msg.bytes()
    head = f'meta type=0x{raw[1]:02X} size={len(raw)}'
    if t in TEXT_METAS:
        text = msg.name if t in ('track_name', 'instrument_name') else msg.text
        return f'{head} text="{text}"'
    if t == 'set_tempo':
        return f'{head} bpm={60000000 // msg.tempo}'
    if t == 'time_signature':
        return f'{head} nom={msg.numerator} denom={384 * msg.denominator}'
    if t == 'key_signature':
        return f'{head} key={key_value(msg.key)}'
    if t == 'smpte_offset':
        hours_byte = raw[3]   # mido packs the frame rate into the hours byte
        return (f'{head} smpte={hours_byte}:{msg.minutes}:{msg.seconds}'
                f':{msg.frames}:{msg.sub_frames}')
    if t == 'sequence_number':
        return f'{head} seq={msg.number}'
    if t == 'midi_port':
        return f'{head} port={msg.port}'
    if t == 'sequencer_specific':
        return f'{head} seqspec={len(msg.data)}'
    if t == 'end_of_track':
        return head
    raise ValueError(f'no listing for {t}')


def listing(mid):
    lines = []
    for i, track in enumerate(mid.tracks):
        tick = 0
        for msg in mido.midifiles.midifiles.fix_end_of_track(track):
            tick += msg.time
            lines.append(f'T{i} {tick} {msg.time} {describe(msg)}')
    return '\n'.join(lines) + '\n'


def M(kind, **kw):
    return mido.MetaMessage(kind, **kw)


def C(kind, **kw):
    return mido.Message(kind, **kw)


def song_format0():
    """One track, 96 ticks per quarter: every channel message kind, running status
    runs, a short sysex and the common meta events."""
    mid = mido.MidiFile(type=0, ticks_per_beat=96)
    tr = mido.MidiTrack()
    tr += [
        M('track_name', name='Lead', time=0),
        M('set_tempo', tempo=500000, time=0),
        M('time_signature', numerator=6, denominator=8, time=0),
        M('key_signature', key='Eb', time=0),
        C('program_change', channel=0, program=80, time=0),
        C('note_on', channel=0, note=60, velocity=100, time=0),
        C('note_on', channel=0, note=64, velocity=90, time=0),      # running status
        C('note_on', channel=0, note=60, velocity=0, time=96),      # running status
        C('note_on', channel=0, note=64, velocity=0, time=0),
        C('control_change', channel=0, control=7, value=127, time=10),
        C('control_change', channel=0, control=10, value=0, time=0),
        C('pitchwheel', channel=0, pitch=0, time=5),
        C('pitchwheel', channel=0, pitch=8191, time=5),
        C('pitchwheel', channel=0, pitch=-8192, time=5),
        C('aftertouch', channel=0, value=33, time=1),
        C('polytouch', channel=0, note=61, value=44, time=1),
        C('sysex', data=[0x7E, 0x7F, 0x09, 0x01], time=2),
        C('note_on', channel=0, note=67, velocity=80, time=3),
        C('note_off', channel=0, note=67, velocity=64, time=200),
        C('note_off', channel=0, note=68, velocity=0, time=1),      # running status
        M('key_signature', key='Am', time=0),
        M('end_of_track', time=7),
    ]
    mid.tracks.append(tr)
    return mid


def song_format1():
    """Three tracks, 480 ticks per quarter: a conductor track with tempo, signatures,
    markers and offsets; drums on channel 10 in running status; a track with lyrics,
    a long sysex, sequencer data and deltas of one to four bytes."""
    mid = mido.MidiFile(type=1, ticks_per_beat=480)
    conductor = mido.MidiTrack([
        M('sequence_number', number=258, time=0),
        M('copyright', text='(c) Nimbora', time=0),
        M('text', text='conductor', time=0),
        M('smpte_offset', frame_rate=25, hours=1, minutes=2, seconds=3, frames=4, sub_frames=5, time=0),
        M('set_tempo', tempo=600000, time=0),
        M('time_signature', numerator=4, denominator=4, time=0),
        M('key_signature', key='F#', time=0),
        M('marker', text='Intro', time=0),
        M('set_tempo', tempo=400000, time=1920),
        M('time_signature', numerator=3, denominator=2, time=0),
        M('key_signature', key='Bbm', time=0),
        M('marker', text='Verse', time=0),
        M('cue_marker', text='cue 1', time=240),
        M('end_of_track', time=0),
    ])
    drums = mido.MidiTrack([M('track_name', name='Drums', time=0),
                            M('midi_port', port=1, time=0)])
    for i in range(8):
        drums.append(C('note_on', channel=9, note=36 + (i % 3), velocity=100 + i, time=0 if i == 0 else 120))
        drums.append(C('note_on', channel=9, note=36 + (i % 3), velocity=0, time=60))
    drums.append(C('control_change', channel=9, control=91, value=40, time=0))
    drums.append(M('end_of_track', time=0))
    words = mido.MidiTrack([
        M('track_name', name='Words', time=0),
        M('instrument_name', name='Voice', time=0),
        C('program_change', channel=2, program=52, time=0),
        M('lyrics', text='la', time=100),
        C('note_on', channel=2, note=72, velocity=64, time=0),
        C('note_off', channel=2, note=72, velocity=0, time=127),     # one-byte delta
        C('note_on', channel=2, note=74, velocity=64, time=128),     # two-byte delta
        C('note_off', channel=2, note=74, velocity=0, time=16384),   # three-byte delta
        C('sysex', data=list(range(0, 128)) * 2, time=0),            # two-byte length
        M('sequencer_specific', data=[0x00, 0x00, 0x41, 0x01], time=0),
        M('lyrics', text='end', time=0x0FFFFFFF),                    # four-byte delta
        M('end_of_track', time=0),
    ])
    mid.tracks += [conductor, drums, words]
    return mid


def song_channels():
    """Format 1 with one track per channel, 1 to 16, each changing program and
    controller and playing one note, so every status nibble and channel appears."""
    mid = mido.MidiFile(type=1, ticks_per_beat=384)
    for ch in range(16):
        tr = mido.MidiTrack([
            M('track_name', name=f'ch{ch + 1}', time=0),
            C('program_change', channel=ch, program=(ch * 8) % 128, time=0),
            C('control_change', channel=ch, control=ch, value=127 - ch, time=ch),
            C('note_on', channel=ch, note=40 + ch, velocity=1 + ch, time=0),
            C('polytouch', channel=ch, note=40 + ch, value=ch, time=10),
            C('aftertouch', channel=ch, value=ch * 2, time=10),
            C('pitchwheel', channel=ch, pitch=ch * 500 - 4000, time=10),
            C('note_off', channel=ch, note=40 + ch, velocity=0, time=384),
        ])
        mid.tracks.append(tr)
    return mid


SONGS = {
    'mido_format0': song_format0,
    'mido_format1': song_format1,
    'mido_channels': song_channels,
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', '..', 'tests', 'fixtures', 'midi')
    os.makedirs(out, exist_ok=True)
    for name, build in SONGS.items():
        mid = build()
        mid.save(os.path.join(out, name + '.mid'))
        with open(os.path.join(out, name + '.txt'), 'w') as f:
            f.write(listing(mid))
        print(f'{name}.mid: {len(mid.tracks)} tracks')


if __name__ == '__main__':
    main()
