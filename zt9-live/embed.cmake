# Writes the bytes of IN as a C++ list of character values into OUT, for an array initialiser.
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${hex}")
file(WRITE ${OUT}.tmp "${body}\n")
file(RENAME ${OUT}.tmp ${OUT})
