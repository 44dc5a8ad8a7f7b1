// The payload's section in a launcher image template (layout in
// payload/payload_section.h): the length, the layout tag, then the payload,
// empty here. The executable writer fills in the length and appends the
// payload; payload/payload_section.ld places the section last but for the
// resources and relocations, so that growing it moves no addressed section.
// A template run as it is finds no payload header and says so.
	.section .payload,"dr"
	.p2align 4
	.globl payload_length
payload_length:
	.quad 0
	.ascii "OMBRIX01"
	.globl payload_start
payload_start:
