// What every whole run must look like, whatever the input file: the key
// scripts the fuzzer and the regression corpus answer the prompts with, and
// the check of a finished run against its script. Shared by the fuzz target
// (which aborts on a violation) and the regression test.
#ifndef VARNLEX_TESTS_REGRESSIONS_RUNINVARIANT_H
#define VARNLEX_TESTS_REGRESSIONS_RUNINVARIANT_H

#include <array>
#include <string>
#include <string_view>

// Key scripts in the form the in-process platform takes: one byte per key,
// "\0X" a key without a character (code X). When a script runs out the
// keyboard is gone and the answer is no.
inline constexpr std::size_t KeyScriptCount = 8;
const std::array<std::string, KeyScriptCount>& KeyScripts();

// The first byte of a saved whole-check input: bits 0..2 choose the key
// script; when bit 7 is set, bits 4..6 choose which allocation of the run
// fails (the 1st to the 8th). The rest of the input is the file.
struct RunControl {
  std::size_t Script = 0;
  int FailAllocation = 0;  // 0: none
};
RunControl DecodeControl(unsigned char control);

// The report of a run (everything written to the console), its exit code
// and the number of script bytes the keyboard handed out. Returns an empty
// string when the run keeps every rule, else the first rule it breaks:
//  - the exit code is 0 or 20; the report starts with "Input file: " and the
//    name, ends with a line end, has no empty line and no byte outside
//    printable ASCII but the line end, the carriage return and the UTF-8
//    form of a printable Latin-1 character (shown names);
//  - exit 0 ends in "-Ok-"; exit 20 ends in exactly one fatal message, on
//    the last line as shown (after its last carriage return): "*** " at the
//    start of the line, after an open row of values, or "*** Halted." right
//    after the prompt;
//  - every prompt (at the start of a line: inside one it is the text of a
//    shown name) follows a "!!! " line and gets the answer the script
//    gives at that point: yes and always blank the prompt, no (or the end of
//    the script) halts the run there; no prompt follows an always;
//  - the keyboard is read only at prompts: the bytes taken are exactly
//    those the answered prompts consumed.
std::string CheckRun(std::string_view output, int exitCode, std::size_t keysRead,
                     std::string_view keys, std::string_view fileName);

#endif
