/* Augments the default PE linker script: the payload's section goes after
   .tls, the last section the code addresses, so only .rsrc and .reloc
   (reached through the data directories) follow it in the image. */
SECTIONS
{
  .payload BLOCK(__section_alignment__) : { KEEP(*(.payload)) }
}
INSERT AFTER .tls;
