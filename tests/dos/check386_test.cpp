// The build's check for instructions a 386 lacks (dos/check386.sh), on small objects
// assembled at run time: each instruction of a later processor alone is caught, and code
// a 386 runs passes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/command.h"

namespace {

namespace fs = std::filesystem;

class Check386 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testcmd::Run("command -v as >/dev/null && command -v objdump >/dev/null").status != 0)
      GTEST_SKIP() << "no assembler or objdump";
    std::string tmpl = (fs::temp_directory_path() / "check386_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Assembles `code` (32-bit, AT&T syntax) and runs the check on it: its exit status.
  int Check(const std::string& code) {
    const std::string source = dir_ + "/fixture.s";
    const std::string object = dir_ + "/fixture.o";
    std::ofstream(source) << ".text\n" << code << "\n";
    const std::string assemble =
        "as --32 -o " + testcmd::Quote(object) + " " + testcmd::Quote(source) + " 2>&1";
    const testcmd::Result built = testcmd::Run(assemble);
    EXPECT_EQ(built.status, 0) << code << ": " << built.out;
    return testcmd::Run("sh " + testcmd::Quote(CHECK386_SCRIPT) + " " + testcmd::Quote(object) +
                        " 2>/dev/null")
        .status;
  }

  std::string dir_;
};

TEST_F(Check386, CatchesEachLaterInstruction) {
  const char* later[] = {
      "endbr32",                                  // control-flow protection
      "cmovne %eax, %ebx",                        // the 686's conditional move
      "fcmove %st(1), %st",                       //
      "fcomip %st(1), %st",                       //
      "bswap %eax",                               // the 486's
      "xadd %eax, (%ebx)",                        //
      "cmpxchg %eax, (%ebx)",                     //
      "cmpxchg8b (%ebx)",                         //
      "invlpg (%eax)",                            //
      "wbinvd",                                   //
      "cpuid",                                    //
      "rdtsc",                                    //
      "nopl 0(%eax,%eax,1)",                      // the long nop of alignment padding
      "nopw 0(%eax,%eax,1)",                      //
      "movaps %xmm0, %xmm1",                      // SSE
      "paddb %mm0, %mm1",                         // MMX
      "emms",                                     //
      "mov %eax, %ebx\n cmovl %ecx, %edx\n ret",  // among plain code
  };
  for (const char* code : later) EXPECT_EQ(Check(code), 1) << code;
}

TEST_F(Check386, PassesWhatA386Runs) {
  EXPECT_EQ(Check("mov %eax, %ebx\n rep movsb\n lss (%eax), %esp\n movzbl %al, %eax\n"
                  "imul $10, %eax, %eax\n bt $3, %eax\n shld $4, %eax, %ebx\n pushal\n"
                  "iret\n lcall *(%eax)\n in $0x20, %al\n fld %st(0)\n ud2\n hlt\n"
                  "lea 0(%esi), %esi\n nop"),
            0);
}

TEST_F(Check386, FailsWhenItCannotRead) {
  EXPECT_EQ(testcmd::Run("sh " + testcmd::Quote(CHECK386_SCRIPT) + " " +
                         testcmd::Quote(dir_ + "/missing.o") + " 2>/dev/null")
                .status,
            2);
}

}  // namespace
