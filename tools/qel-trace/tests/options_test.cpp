// qel-trace's options without a subprocess: the exact integers counts accept,
// the sweep's angles as given, the bare library name, and the plan.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "options.h"

// The quote a path with spaces takes in the shell of this platform.
#ifdef _WIN32
#  define QEL_TEST_QUOTE "\""
#else
// A string literal, not a char, so that the compiler joins it with the literals on either side of
// it in the OptionErrors table.
#  define QEL_TEST_QUOTE "'"
#endif

namespace {

using qel::trace::ExactInteger;

// What counts is the value, not the spelling: 2.5e3 is 2500 and 150e-1 is 15, so a fraction or a
// negative exponent is accepted when the result is whole. The last case is 2^53 + 1, which no
// double holds: a reader that went through a double would give 9007199254740992 and fail here.
TEST(ExactInteger, ReadsEveryDecimalFormOfAnInteger) {
  const struct {
    const char* text;
    // An integer type, because a double here would round the expected 2^53 + 1 as well and hide
    // the very error that case looks for.
    long long value;
  } cases[] = {{"0", 0},
               {"12", 12},
               {"1e6", 1000000},
               {"1E6", 1000000},
               {"2.5e3", 2500},
               {"1.000e3", 1000},
               {"150e-1", 15},
               {"+7", 7},
               {"-3", -3},
               {"007", 7},
               {"9007199254740992", 9007199254740992LL},
               {"9.007199254740993e15", 9007199254740993LL}};
  for (const auto& c : cases) {
    const auto v = ExactInteger(c.text);
    // std::get throws when the variant holds the other alternative, so the kind is asserted first;
    // a failure ends the test at that text.
    ASSERT_TRUE(std::holds_alternative<long long>(v)) << c.text;
    EXPECT_EQ(std::get<long long>(v), c.value) << c.text;
  }
}

// The error alternative has two messages. Text that is malformed, or whose value has a fraction
// (15e-1 is 1.5), is "not an integer"; a well-formed integer that does not fit is "out of range".
// A leading blank, hexadecimal and thousands separators count as malformed.
TEST(ExactInteger, RefusesFractionsAndMalformedText) {
  for (const char* text :
       {"1.5", "15e-1", "1e-3", "", "e6", "1e", "1e+", "12x", "0x10", "1.2.3", " 1", "nan", "inf", "1,000"}) {
    const auto v = ExactInteger(text);
    ASSERT_TRUE(std::holds_alternative<std::string>(v)) << text;
    EXPECT_EQ(std::get<std::string>(v), "not an integer") << text;
  }
  // These are whole numbers, but long long ends near 9.22e18, so 1e19 is already too large. The
  // last one has an exponent far beyond even a double's range and must still get the range
  // message.
  for (const char* text : {"1e19", "99999999999999999999", "1e100000"}) {
    const auto v = ExactInteger(text);
    ASSERT_TRUE(std::holds_alternative<std::string>(v)) << text;
    EXPECT_EQ(std::get<std::string>(v), "out of range") << text;
  }
}

// Gives the parsed angles, or an empty vector after recording a failure. EXPECT is used because
// ASSERT cannot return from a function that has a result; the empty vector then fails the caller's
// comparison instead of std::get throwing.
std::vector<double> AnglesOf(const std::string& text) {
  const auto a = qel::trace::Angles(text);
  EXPECT_TRUE(std::holds_alternative<std::vector<double>>(a)) << text;
  return std::holds_alternative<std::vector<double>>(a) ? std::get<std::vector<double>>(a) : std::vector<double>{};
}

// The vectors are compared with ==, without a tolerance, so each angle must be the very double
// that the literal gives.
TEST(Angles, SweepsGiveTheAnglesAsWritten) {
  // Each angle is the double nearest its decimal value, never start + i step's
  // rounding error (0.30000000000000004).
  EXPECT_EQ(AnglesOf("0:1:0.1"), (std::vector<double>{0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1}));
  // STOP belongs to the sweep when a step lands on it: 20, 30 and 40 are three angles, not two.
  EXPECT_EQ(AnglesOf("20:40:10"), (std::vector<double>{20, 30, 40}));
  EXPECT_EQ(AnglesOf("0.25:1:0.25"), (std::vector<double>{0.25, 0.5, 0.75, 1}));
  // Each of the three parts may be written with an exponent.
  EXPECT_EQ(AnglesOf("1e1:2e1:5e0"), (std::vector<double>{10, 15, 20}));
  // A value without colons is a sweep of one angle.
  EXPECT_EQ(AnglesOf("0.3"), std::vector<double>{0.3});
  EXPECT_EQ(AnglesOf("89:90:0.5"), (std::vector<double>{89, 89.5, 90}));
}

// One case for each way to fail: two parts instead of three, an angle past 90, a step of 0, which
// would never reach STOP, and text that is no number. Only a fragment of each message is looked
// for; the OptionErrors table below holds whole messages.
TEST(Angles, BadSweepsAreNamed) {
  for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
           {"0:10", "START:STOP:STEP"}, {"91", "out of range"}, {"0:10:0", "must be > 0"}, {"a", "not a number"}}) {
    const auto a = qel::trace::Angles(text);
    ASSERT_TRUE(std::holds_alternative<std::string>(a)) << text;
    EXPECT_NE(std::get<std::string>(a).find(message), std::string::npos) << std::get<std::string>(a);
  }
}

// dlopen looks for a name without a slash in the loader's search path, not in the current folder,
// hence the "./" put before it. A path that already has a slash, relative or absolute, comes back
// unchanged.
TEST(LibraryPath, ABareFileNameIsInTheCurrentFolder) {
  EXPECT_EQ(qel::trace::LibraryPath("libqel_scatter.so"), "./libqel_scatter.so");
  EXPECT_EQ(qel::trace::LibraryPath("./lib.so"), "./lib.so");
  EXPECT_EQ(qel::trace::LibraryPath("build/lib.so"), "build/lib.so");
  EXPECT_EQ(qel::trace::LibraryPath("/opt/lib.so"), "/opt/lib.so");
}

// Parses a command line into options and a plan, as the tool does.
std::variant<qel::trace::Plan, std::string> PlanOf(std::vector<std::string> args) {
  // Parsing app is what fills o, so o has to be declared to app before the parse and read by
  // MakePlan only after it.
  qel::trace::Options o;
  CLI::App app;
  qel::trace::DeclareOptions(app, o);
  args.insert(args.begin(), "qel-trace");
  // A status means that the command line ends the run without a plan. It is returned as text such
  // as "exit 2", in the same alternative as MakePlan's refusals, so a test that expects a plan can
  // print either.
  if (const auto status = qel::trace::ParseCommandLine(app, args)) return "exit " + std::to_string(*status);
  return qel::trace::MakePlan(o);
}

TEST(Plan, CarriesTheSceneTheSeedRuleAndTheMappedAngle) {
  const auto p = PlanOf({"-t", "10:30:10", "--map-angle", "20", "-n", "2.5e3", "--seeds", "random", "--seed", "9", "-j",
                         "3", "--mode", "mirror", "--normal", "0,1,1"});
  // The streamed std::get is evaluated only when the assertion fails, which is when the variant
  // does hold the message.
  ASSERT_TRUE(std::holds_alternative<qel::trace::Plan>(p)) << std::get<std::string>(p);
  const auto& plan = std::get<qel::trace::Plan>(p);
  EXPECT_EQ(plan.angles, (std::vector<double>{10, 20, 30}));
  // An index into plan.angles, not an angle: 20 is the second of 10, 20 and 30.
  EXPECT_EQ(plan.map_index, 1u);
  EXPECT_EQ(plan.scene.rays, 2500u);
  EXPECT_EQ(plan.scene.seeds, qel::trace::SeedRule::kRandom);
  EXPECT_EQ(plan.scene.base_seed, 9u);
  EXPECT_EQ(plan.threads, 3u);
  // Mirror mode has no field of its own; it is refract being false.
  EXPECT_FALSE(plan.scene.refract);
  EXPECT_EQ(plan.scene.normal.y, 1.0);
}

// 9007199254740000 + 1000 is 9007199254741000, which is 8 more than 2^53 = 9007199254740992.
// Beyond 2^53 a double no longer holds every integer, so consecutive seeds could not all be told
// apart there.
TEST(Plan, SequentialSeedsMustStayBelow2To53ButOtherRulesNeedNot) {
  // No --seeds is given, so this also pins that the default rule is subject to the limit.
  const auto sequential = PlanOf({"--seed", "9007199254740000", "-n", "1000"});
  ASSERT_TRUE(std::holds_alternative<std::string>(sequential));
  EXPECT_NE(std::get<std::string>(sequential).find("SEED + rays must not exceed 2^53"), std::string::npos);
  // The same seed and ray count are accepted once the seed does not advance with the ray.
  EXPECT_TRUE(std::holds_alternative<qel::trace::Plan>(
      PlanOf({"--seed", "9007199254740000", "-n", "1000", "--seeds", "constant"})));
}

}  // namespace

#include "base/progress.h"

namespace {

TEST(Progress, LinesHaveOneWidthAndAnEta) {
  const qel::trace::Progress p(false, 1000000);
  // A long line followed by a short one: the short one must cover it all.
  const std::string first = p.Line(10, 100.0), later = p.Line(999999, 2.0);
  EXPECT_EQ(first.size(), qel::trace::Progress::kLineWidth);
  EXPECT_EQ(later.size(), qel::trace::Progress::kLineWidth);
  EXPECT_NE(first.find("ETA 2777.8 h"), std::string::npos) << first;  // 0.1 rays/s, 999990 rays left
  EXPECT_NE(later.find("ETA 1 s"), std::string::npos) << later;
  // The unit must end in a single s followed by a blank, also where the rate before it is as long
  // as here, about 500000 rays/s.
  EXPECT_NE(later.find("rays/s "), std::string::npos) << later;
  EXPECT_EQ(later.find("rays/ss"), std::string::npos) << later;
}

}  // namespace

namespace {

// The message a command line is refused with, as the tool prints it after
// "qel-trace: "; empty when it parses.
std::string RefusalOf(std::vector<std::string> args) {
  // Parses with app directly, where PlanOf goes through ParseCommandLine, because the message
  // itself is wanted and not an exit status. A refusal can come from the parse or later from
  // MakePlan; both are returned the same way.
  qel::trace::Options o;
  CLI::App app;
  qel::trace::DeclareOptions(app, o);
  args.insert(args.begin(), "qel-trace");
  // CLI11's parse of a vector takes the arguments from its back and consumes them, so it gets a
  // reversed copy without the program name. args stays whole and in order for OptionErrorMessage.
  std::vector<std::string> reversed(args.begin() + 1, args.end());
  std::reverse(reversed.begin(), reversed.end());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return qel::trace::OptionErrorMessage(app, e, args);
  }
  const auto plan = qel::trace::MakePlan(o);
  return std::holds_alternative<std::string>(plan) ? std::get<std::string>(plan) : std::string();
}

// One command line and its refusal. The name becomes part of the test's name, so it must be unique
// and made of letters, digits and underscores. An empty message means that the line is accepted.
struct Refusal {
  const char* name;
  std::vector<std::string> args;
  std::string message;  // exactly as printed
};

class OptionErrors : public testing::TestWithParam<Refusal> {};

// cmd's "C:\Folder\" reaches the tool as C:\Folder" and what follows, up to
// the next quote: the path is named with the quote and the fix given.
TEST(QuoteInWindowsPath, NamesTheEscapedClosingQuote) {
  // The function works on text alone, so these Windows paths are checked on every platform. A path
  // without a quote gives no message.
  EXPECT_EQ(qel::trace::QuoteInWindowsPath("--library", "C:\\My Files\\q.dll"), std::nullopt);
  // The suggested path is what comes before the stray quote, so the " -q" that was swallowed is
  // left out of it.
  EXPECT_EQ(qel::trace::QuoteInWindowsPath("--library", "C:\\My DLLs\" -q"),
            "--library: the path 'C:\\My DLLs\" -q' holds a quote, which no Windows path can: a backslash right before "
            "a closing quote keeps that quote, and what follows it, in the path; leave that backslash out, as in "
            "--library \"C:\\My DLLs\"");
  // rfind with position 0 tests for a prefix. value() throws if there is no message, which fails
  // the test as well.
  EXPECT_EQ(qel::trace::QuoteInWindowsPath("--out", "C:\\Results\" --theta 20")
                .value()
                .rfind("--out: the path 'C:\\Results\" --theta 20' holds a quote", 0),
            0u);
}

// Every option refuses in the tool's words, naming itself: a number too large
// for a double is "out of range" as for any other value out of range; CLI11's
// own phrases ("At Most 1 required but received 2", "Could not convert") never
// reach the user.
TEST_P(OptionErrors, AreSentencesNamingTheOption) {
  const Refusal& r = GetParam();
  const std::string message = RefusalOf(r.args);
  EXPECT_EQ(message, r.message);
  // Checked although the whole message was compared above: if one of these phrases were ever
  // copied into the table as the expected text, the comparison would pass and this would not.
  for (const char* phrase : {"required but received", "Could not convert", "not expected", " not in {"})
    EXPECT_EQ(message.find(phrase), std::string::npos) << message;
}

// Each string in args is one word as the shell hands it over, so "my results" was quoted and "My",
// "Results" was not. After --library or --out, the stray words up to the next option are joined
// with blanks into the suggested path: Big, Results and extra.txt, but not --csv. After --theta
// they are reported one by one, separated by semicolons. 1e400 is past the largest double, about
// 1.8e308, and -n and --rays count as the same option given twice.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionErrors,
    testing::Values(
        Refusal{"theta_overflow", {"--theta", "1e400"}, "--theta: 1e400 is out of range [0, 90]"},
        Refusal{
            "theta_stop_overflow", {"--theta", "0:1e400:1"}, "--theta: 1e400 is out of range [0, 90] (in '0:1e400:1')"},
        Refusal{
            "theta_step_overflow", {"--theta", "0:10:1e400"}, "--theta: step 1e400 is out of range (in '0:10:1e400')"},
        Refusal{"theta_text", {"--theta", "a"}, "--theta: 'a' is not a number; expected a value in [0, 90]"},
        Refusal{"rays_overflow", {"-n", "1e400"}, "--rays: 1e400 is out of range [1, 1000000000]"},
        Refusal{"azimuth_overflow", {"--azimuth", "1e400"}, "--azimuth: 1e400 is out of range [-360, 360]"},
        Refusal{"azimuth_infinity", {"--azimuth", "inf"}, "--azimuth: inf is out of range [-360, 360]"},
        Refusal{
            "azimuth_nan", {"--azimuth", "nan"}, "--azimuth: 'nan' is not a number; expected a value in [-360, 360]"},
        Refusal{"index_overflow", {"--index-entered", "-1e400"}, "--index-entered: -1e400 is out of range (0, 100]"},
        Refusal{
            "map_angle_text", {"--map-angle", "x"}, "--map-angle: 'x' is not a number; expected a value in [0, 90]"},
        Refusal{"map_angle_overflow", {"--map-angle", "1e999"}, "--map-angle: 1e999 is out of range [0, 90]"},
        Refusal{"theta_twice",
                {"--theta", "20", "--theta", "30"},
                "--theta: given 2 times; it takes one value (a sweep is one value, START:STOP:STEP)"},
        Refusal{"rays_twice", {"-n", "5", "--rays", "6"}, "--rays: given 2 times; it takes one value"},
        Refusal{"normal_short", {"--normal", "1,2"}, "--normal: takes 3 values, but was given 2"},
        Refusal{"normal_long", {"--normal", "1,2,3,4"}, "--normal: takes 3 values once, but was given 4"},
        Refusal{"normal_text", {"--normal", "a,b,c"}, "--normal: 'a' is not a number; expected X,Y,Z, three numbers"},
        Refusal{"normal_overflow",
                {"--normal", "0,1e400,1"},
                "--normal: 1e400 is out of range (a finite number); expected X,Y,Z, three numbers"},
        Refusal{"mode_word", {"--mode", "foo"}, "--mode: 'foo' is not one of refract or mirror"},
        Refusal{"format_word", {"--format", "png,gif"}, "--format: 'gif' is not one of png, svg, pdf or none"},
        Refusal{"value_missing", {"--rays"}, "--rays: needs a value after it"},
        Refusal{"unknown_option", {"--thetaa", "3"}, "unknown option --thetaa (did you mean --theta?)"},
        Refusal{"stray_word", {"extra"}, "'extra' is not an option, nor the value of one (options start with --)"},
        Refusal{"stray_words_in_one",
                {"my results"},
                "'my results' is not an option, nor the value of one (options start with --)"},
        Refusal{"stray_words_then_a_word",
                {"--theta", "20", "a b", "c"},
                "'a b' is not an option, nor the value of one (options start with --); 'c' is not an option, nor the "
                "value of one (options start with --)"},
        Refusal{"value_again",
                {"--theta", "20", "20"},
                "'20' is not an option, nor the value of one (options start with --)"},
        Refusal{"library_with_a_space", {"--library", "My Files/q.so", "-q"}, ""},
        Refusal{"library_unquoted",
                {"--library", "C:\\My", "Files\\q.dll"},
                "'Files\\q.dll' follows --library C:\\My, and is no option: a path with spaces must be quoted, as in "
                "--library " QEL_TEST_QUOTE "C:\\My Files\\q.dll" QEL_TEST_QUOTE},
        Refusal{
            "library_unquoted_words",
            {"--library", "C:\\Program", "Files\\Ray", "Tracer\\q.dll", "-q"},
            "'Files\\Ray Tracer\\q.dll' follows --library C:\\Program, and is no option: a path with spaces must be "
            "quoted, as in --library " QEL_TEST_QUOTE "C:\\Program Files\\Ray Tracer\\q.dll" QEL_TEST_QUOTE},
        Refusal{"out_equals_unquoted_words",
                {"--out=My", "Big", "Results", "extra.txt", "--csv"},
                "'Big Results extra.txt' follows --out=My, and is no option: a path with spaces must be quoted, as in "
                "--out " QEL_TEST_QUOTE "My Big Results extra.txt" QEL_TEST_QUOTE},
        Refusal{"out_unquoted",
                {"-q", "--out", "My", "Results"},
                "'Results' follows --out My, and is no option: a path with spaces must be quoted, as in "
                "--out " QEL_TEST_QUOTE "My Results" QEL_TEST_QUOTE},
        Refusal{"out_equals_unquoted",
                {"--out=My", "Results"},
                "'Results' follows --out=My, and is no option: a path with spaces must be quoted, as in "
                "--out " QEL_TEST_QUOTE "My Results" QEL_TEST_QUOTE}),
    [](const testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

}  // namespace

namespace {

// The scene's own optics must give every traced angle a finite Fresnel
// transmittance: the table, the notes and the check are judged by it.
TEST(Plan, RefusesAnglesWithoutAFiniteFresnelTransmittance) {
  // One bad angle refuses the whole sweep: 0 degrees fails here, while the sweep from 10 to 20
  // below passes with the same indices. The square of 1e-155 is 1e-310, below the smallest normal
  // double, about 2.2e-308.
  const auto refused = PlanOf({"--index-entered", "1e-155", "--theta", "0:20:10"});
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused),
            "--index-entered 1e-155 and --index-arrived 1: the facet's Fresnel transmittance at 0° is not a finite "
            "number (its terms underflow or vanish); choose other indices or angles");
  // The same indices where the transmittance is a number, and small indices
  // that stay clear of underflow, are traced.
  EXPECT_TRUE(std::holds_alternative<qel::trace::Plan>(PlanOf({"--index-entered", "1e-155", "--theta", "10:20:10"})));
  // The square of 1e-100 is 1e-200, well within a double's range, so the full sweep from 0 to 90
  // degrees is accepted.
  EXPECT_TRUE(std::holds_alternative<qel::trace::Plan>(PlanOf({"--index-entered", "1e-100", "--theta", "0:90:5"})));
  // Equal indices leave no contrast at the facet, the other place where Fresnel terms can vanish.
  // All 19 angles, up to grazing incidence at 90 degrees, must still give a finite number in both
  // modes, or MakePlan would refuse the sweep.
  for (const char* mode : {"refract", "mirror"})
    EXPECT_TRUE(std::holds_alternative<qel::trace::Plan>(
        PlanOf({"--index-entered", "1.5", "--index-arrived", "1.5", "--mode", mode, "--theta", "0:90:5"})));
}

}  // namespace
