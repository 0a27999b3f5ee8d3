# A text file with CRLF line ends, for the Windows zip (Notepad before
# Windows 10 1809 shows a file of LF ends as one line):
#   cmake -DIN=FILE -DOUT=FILE -P cmake/crlf.cmake
# Lines that already end in CRLF are kept as they are.
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
