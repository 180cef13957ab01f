// Writes DIO.cfg device files from a readable description, for tests and
// for trying the library by hand. The layout is written from the file
// format's offsets, independently of the library's own image.
//
// Description: one statement per line; '#' starts a comment.
//   in_base N | out_base N         lowest valid input / output number
//   inputs A-B C ...               the input number table (InLUT), in order;
//   outputs A-B C ...              its length is InTotal (OutLUT, OutTotal)
//   in_total N | out_total N       override the totals
//   dev_count N                    override DevCount (default: records given)
//   size N                         write only the first N bytes
//   com port=P modules=M in=F out=G [in_count=C out_count=D ssstate=S]
//                                  a COM record (counts default to 9M / 2M)
//   ip addr=A.B.C.D [tag=TEXT] in=F out=G [...]
//   off addr=A.B.C.D in=F out=G [...]
//                                  network records (counts default to 6 / 4)
//   record kind=K [key=value ...]  a record of any Kind value
//   input R L [name=TEXT] [norm=N] [seta=N] [setb=N] [state=S] [counter=C]
//   output R L [name=TEXT] [state=S] [value=V]
//                                  fields of local point L of record R
// Records are numbered in the order given, from 0.
#ifndef TESTS_FAKES_DIO_CFG_WRITER_H_
#define TESTS_FAKES_DIO_CFG_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace dio_test {

constexpr size_t kDioCfgSize = 101908;

// The file bytes for `description`; throws std::invalid_argument on a line
// it does not understand.
std::vector<uint8_t> BuildDioCfg(const std::string& description);

// Writes the bytes to `path` (created or replaced); throws on failure.
void WriteDioCfg(const std::string& path, const std::string& description);

}  // namespace dio_test

#endif  // TESTS_FAKES_DIO_CFG_WRITER_H_
