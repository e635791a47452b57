// MIDI sync: the event timeline, the track-to-slot mapping file, the shader-parameter
// driver that moves the slots to the music clock, and the event dump.
#ifndef NIMBORA_SYNC_H
#define NIMBORA_SYNC_H

#define NUM_SLOTS 16   // shader-parameter slots

// Shader-parameter slots. Only the parameter driver writes these; scenes read them.
// Value: -1 no value, else a note number (kind 0, trigger, held one logic step)
// or a controller value 0..127 (kind 1, parameter, held until the track's next event).
extern int scene_shader_params[NUM_SLOTS];
extern int scene_shader_param_type[NUM_SLOTS];

void UpdateShaderParams(void);   // step 4 of logic()

#endif
