# Writes the text file IN to OUT as one C++ raw string literal, for a program to include:
#   cmake -DIN=<file> -DOUT=<file.inc> -P embed_text.cmake
file(READ "${IN}" text)
file(WRITE "${OUT}" "R\"ORVTEXT(${text})ORVTEXT\"\n")
