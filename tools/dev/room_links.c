/* The entry point of a room's link check (nimbora_room in the top CMakeLists.txt): the
   room's whole library and the rooms it names are linked into this program, which is
   never run. A name the room uses from a room above it stays undefined, and the link
   fails. */
int main(void)
{
  return 0;
}
