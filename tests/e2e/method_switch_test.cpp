// Every module's method switch on the real program: a number that names no
// method is refused naming it and listing the methods (before, an unknown
// radiation correction ran as method 2, soil and infiltration numbers ran
// as another method, and an unknown evapotranspiration method failed for
// want of radiation grids), and the transcript names the method each
// module runs.
#include <gtest/gtest.h>

#include <string>

#include "e2e/control_run.h"
#include "support/test_support.h"

namespace velmo {
namespace {

using test::ReadFile;
using test::WriteFile;

// A fixture that runs the real program on the example's control file, with the run shortened by
// SetUp.
class MethodSwitch : public test::ControlRunTest {
 protected:
  MethodSwitch() : ControlRunTest("", "example.ctl") {}
  void SetUp() override {
    ControlRunTest::SetUp();
    // The run now ends on 2 March instead of 1 April, which keeps each of the runs below short.
    // The module switches are still read and checked during set-up.
    Edit("endday = 1\nendmonth = 4", "endday = 2\nendmonth = 3");
  }
};

TEST_F(MethodSwitch, AnUnknownNumberIsRefusedNamingItAndTheMethods) {
  // Each case swaps one text of the control file for a number that names no method. It then
  // expects the program's exit status and a message naming that number.
  struct Case {
    std::string module, from, to;
    int exit_status;
    std::string message;
  };
  // Each `from` text includes the section header or the line's trailing comment, so only the
  // intended switch line is replaced. For example, "[precipitation]\n1 " matches just the first
  // line after that header.
  const Case cases[] = {
      {"interpolation", "[precipitation]\n1 ", "[precipitation]\n13 ", 53,
       "error! interpolation method has to range from 1..12 (here: 13)"},
      {"radiation correction", "3       method: slope", "7       method: slope", 17,
       "method 7 is not supported in [radiation_correction] (use one of 1 (cast shadows, no corrected "
       "temperature), 2 (cast shadows and a corrected temperature), 3 (no shadows, no corrected "
       "temperature), 4 "
       "(no shadows, a corrected temperature))"},
      {"evapotranspiration", "1       method: Penman", "9       method: Penman", 46,
       "method 9 is not supported in [evapotranspiration] (use one of 1 (Penman-Monteith), 2 (Hamon), 3 "
       "(Wendling), 4 (Haude))"},
      {"snow", "1       method: 1 degree", "15      method: 1 degree", 17,
       "[snow_model]: snow method 15 is not defined (methods 1 to 14)"},
      // Codes above 255 leave the program with 255.
      {"interception", "1       method: after the snow", "3       method: after the snow", 255,
       "method 3 is not supported in interception model (use one of 1, 2, 11, 12, 21, 22, 31, 32)"},
      {"soil", "1       method: without", "3       method: without", 17,
       "method 3 is not supported in [soil_model] (use one of 1 (saturation deficit, without delayed "
       "baseflow), 2 (saturation deficit, with delayed baseflow))"},
      {"infiltration", "1       infiltration on", "2       infiltration on", 17,
       "method 2 is not supported in [infiltration_model] (use one of 0 (none, the infiltration is off), 1 "
       "(Green-Ampt infiltration with macropores))"},
      {"routing", "[routing_model]\n1 ", "[routing_model]\n3 ", 17,
       "the flow control parameter for [routing_model] must be 0 (off), 1 or 2 (on), not 3"},
      {"lake", "[lake_model]\n0       no lakes in the soil model",
       "[lake_model]\n1       lakes on\n3       method\n0.08    albedo of open water\n"
       "0.001   roughness length of open water\n1       lake volumes from the ponding grid",
       211, "Error in initialization method for [lake_model]."},
  };
  // The control file is read after SetUp's edit. Restoring it before every case means each case
  // changes only its own switch, on top of the shortened period.
  const std::string original = ReadFile(dir / "example.ctl");
  for (const Case& c : cases) {
    WriteFile(dir / "example.ctl", original);
    Edit(c.from, c.to);
    // On failure the module name and the full transcript are printed, so the failing case can be
    // told apart.
    EXPECT_EQ(Velmo(), c.exit_status) << c.module << "\n" << Transcript();
    // The message only has to appear somewhere in the transcript; find returns npos when it is
    // absent.
    EXPECT_NE(Transcript().find(c.message), std::string::npos) << c.module << "\n" << Transcript();
  }
}

TEST_F(MethodSwitch, TheTranscriptNamesTheMethodOfEveryModule) {
  // ASSERT stops the test if the run fails, because the method lines below would then be missing.
  ASSERT_EQ(Velmo(), 0) << Transcript();
  const std::string transcript = Transcript();
  // `at` keeps the position of the last entry found, so the entries must appear in the listed
  // order. If the soil line came before the snow line, the search for it would start too late and
  // fail.
  std::size_t at = 0;
  for (const char* entry :
       {"[precipitation] runs method 1: idw\n",
        "[temperature] runs method 12: Thiessen combines with elevation gradient\n",
        "[radiation_correction] runs method 3: no shadows, no corrected temperature\n",
        "[evapotranspiration] runs method 1: Penman-Monteith\n", "[snow_model] runs method 1: degree-day\n",
        "[interception_model] runs method 1: after the snow model, evaporation limited by "
        "the potential transpiration\n",
        "[soil_model] runs method 1: saturation deficit, without delayed baseflow\n",
        "[infiltration_model] runs method 1: Green-Ampt infiltration with macropores\n",
        "[routing_model] runs method 1: channels, reservoirs and abstractions\n"}) {
    at = transcript.find(entry, at);
    ASSERT_NE(at, std::string::npos) << entry << transcript;
  }
  // The run's diagnostics file must also carry the soil method as a level 3 line. Only the start
  // of its description is matched.
  EXPECT_NE(ReadFile(dir / "Velmo_Diag.xml")
                .find("<line level=\"3\" description= \"[soil_model] runs method 1: saturation deficit"),
            std::string::npos);
}

}  // namespace
}  // namespace velmo
