// Building a module into its slot: codes pass, other exceptions become the
// module's code, the slot changes only on success.
#include "app/module_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>

#include "support/test_support.h"

namespace velmo {
namespace {

// Stands in for a module: id shows which object sits in the slot after a build, and ready records
// the flag that SetReady received.
struct fake_module {
  explicit fake_module(int id_in) : id(id_in) {}
  void SetReady(int flag) { ready = flag; }
  int id = 0;
  int ready = 0;
};

// The exception itself passes on.
constexpr int kPassesOn = -1;

TEST(ModuleBuilder, FailuresBecomeCodesAndLeaveTheSlot) {
  struct Case {
    const char* what;
    std::function<std::unique_ptr<fake_module>()> make;
    module_build_options options;
    int code;  // 0: built
  };
  // Each make either returns a module with id 2 or throws; code is the ErrorCode BuildModule must
  // throw, 0 for a successful build, or kPassesOn when the original exception must come back
  // unchanged.
  const Case cases[] = {
      {"built and ready", [] { return std::make_unique<fake_module>(2); }, {}, 0},
      {"built, ready later", [] { return std::make_unique<fake_module>(2); }, {.set_ready = false}, 0},
      {"a thrown code passes", []() -> std::unique_ptr<fake_module> { throw ErrorCode{17}; }, {}, 17},
      {"allocation failure: the caller names the module",
       []() -> std::unique_ptr<fake_module> { throw std::bad_alloc(); },
       {},
       kPassesOn},
      {"special output",
       []() -> std::unique_ptr<fake_module> { throw std::runtime_error("x"); },
       {.other_failure = kSpecialOutputErrorCode},
       104},
      {"anything else", []() -> std::unique_ptr<fake_module> { throw 2.5; }, {}, 103},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The slot starts with id 1, so an id of 1 after a failed build shows that the slot still
    // holds its old module.
    auto slot = std::make_unique<fake_module>(1);
    if (c.code == 0) {
      fake_module& built = BuildModule(nullptr, slot, c.make, c.options);
      EXPECT_EQ(&built, slot.get());
      EXPECT_EQ(slot->id, 2);
      // Default options give ready 1; the case with set_ready false expects 0.
      EXPECT_EQ(slot->ready, c.options.set_ready ? 1 : 0);
      continue;
    }
    // Any exception type other than these two escapes the loop and fails the test.
    try {
      BuildModule(nullptr, slot, c.make, c.options);
      ADD_FAILURE() << "no code thrown";
    } catch (ErrorCode code) {
      EXPECT_EQ(code, c.code);
    } catch (const std::bad_alloc&) {
      EXPECT_EQ(c.code, kPassesOn);
    }
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->id, 1);
  }
}

// A library's exception is the cause of the run's end: a FATAL entry names
// it, so that a diagnostics file kept to FATAL entries says why.
TEST(ModuleBuilder, AnExceptionThatIsNoCodeIsNamedInAFatalEntry) {
  test::TempDir dir;
  std::ostringstream console;
  {
    // Only FATAL entries reach diag.xml; the inner scope ends the stream before the file is read
    // below.
    MessageStream messages(dir / "diag.xml", kFatal, console);
    auto slot = std::make_unique<fake_module>(1);
    const auto make = []() -> std::unique_ptr<fake_module> { throw std::runtime_error("no such file"); };
    EXPECT_THROW(BuildModule(&messages, slot, make), ErrorCode);
  }
  EXPECT_NE(test::ReadFile(dir / "diag.xml")
                .find("<line level=\"0\" description= \"unexpected exception: no such file\"/>"),
            std::string::npos)
      << test::ReadFile(dir / "diag.xml");
}

// Reports its result through the int& argument instead of throwing, the way a module that hands
// back an error code does.
struct handing_back {
  handing_back(int& error, int code) { error = code; }
};

TEST(ModuleBuilder, HandedBackCodesAreThrown) {
  // Code 0 means success, so an object comes back; a non-zero code such as 58 must be thrown as
  // that ErrorCode.
  EXPECT_NE(MakeHandingBackCode<handing_back>(0), nullptr);
  try {
    MakeHandingBackCode<handing_back>(58);
    ADD_FAILURE() << "no code thrown";
  } catch (ErrorCode code) {
    EXPECT_EQ(code, 58);
  }
}

}  // namespace
}  // namespace velmo
