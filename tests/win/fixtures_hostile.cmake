# Launchers around hostile payloads, for the damaged-payload table in
# payload_errors_test.cpp: cut at each kind of boundary, bit flips in sizes
# and names, names that run on or climb out of the target.
#
# Most start from the same two-entry archive stream, whose layout (byte
# offsets) the cuts and flips below are counted in:
#     0..17  name "main.dll" (8 units and the terminator)
#    18..25  size 16
#    26..41  content "main dll content"
#    42..73  name "data\second.txt" (15 units and the terminator)
#    74..81  size 12
#    82..93  content "second entry"
#    94..95  end marker
set(hostile_entries --text "main.dll=main dll content" --text "data\\second.txt=second entry")

# The payload itself cut: nothing at all, inside the 3-byte header, right
# after it (no frame).
ombrix_fixture(hostile_payload_empty ARGS ${hostile_entries} --cut-payload 0)
ombrix_fixture(hostile_payload_cut_header ARGS ${hostile_entries} --cut-payload 2)
ombrix_fixture(hostile_payload_header_only ARGS ${hostile_entries} --cut-payload 3)

# The frame cut (padding and trailer still follow): inside its magic number,
# inside its header, inside the first block's header. (A cut inside a
# block's content is payload_cut_frame.)
ombrix_fixture(hostile_frame_cut_magic ARGS ${hostile_entries} --cut-frame 2)
ombrix_fixture(hostile_frame_cut_header ARGS ${hostile_entries} --cut-frame 5)
ombrix_fixture(hostile_frame_cut_block_header ARGS ${hostile_entries} --cut-frame 8)

# A sound frame around an archive stream that ends early: inside a name (in
# the middle of a unit, and just before the terminator: a name without its
# terminator), inside a size, inside a content, for the first and the second
# entry, and inside the end marker. (Ending right after an entry is
# payload_no_end_marker.)
foreach(cut 5 16 21 30 50 72 78 88 95)
  ombrix_fixture(hostile_stream_cut_${cut} ARGS ${hostile_entries} --cut-stream ${cut})
endforeach()

# Bit flips in the first size: bit 0 (17: the walk goes on out of step, and
# the next name is made of the second name's bytes shifted by one), bit 35
# (beyond 4 GiB: a 32-bit size would read 16 and go on as if sound), bit 63
# (the top bit: a signed size would be negative).
foreach(bit 144 179 207)
  ombrix_fixture(hostile_size_flip_${bit} ARGS ${hostile_entries} --flip-stream-bit ${bit})
endforeach()
# Bit flips in names: the first name's terminator (the name runs on into its
# size and picks up control characters), the 't' of ".txt" in the second
# name (becomes '|', which Windows names cannot carry).
ombrix_fixture(hostile_name_flip_terminator ARGS ${hostile_entries} --flip-stream-bit 128)
ombrix_fixture(hostile_name_flip_bar ARGS ${hostile_entries} --flip-stream-bit 531)
# ".n\..." whose 'n' (byte 44, bit 6) flips to '.': a name that climbs out of
# the target directory by one flipped bit. (unpack_test.cpp refuses every
# other kind of unsafe name.)
ombrix_fixture(hostile_name_flip_parent
  ARGS --text "main.dll=main dll content" --text ".n\\ombrix_escape.txt=escaped" --flip-stream-bit 358)

# A name Windows opens as a device in any directory: its content would go
# to the device and the file would be missing, with the run taken as sound.
ombrix_fixture(hostile_name_device
  ARGS --text "main.dll=main dll content" --text "logs\\nul.txt=lost in the device")

# A second name of 2000 units cut off before its terminator: it runs past
# the 1023 units entry names may have long before the stream's end. (The
# 1023 and 1024 unit limits themselves are in unpack_test.cpp.)
string(REPEAT "y" 2000 unending_name)
ombrix_fixture(hostile_name_unterminated_long
  ARGS --text "main.dll=main dll content" --text "${unending_name}=x" --cut-stream 3042)
