// The installer's string table (identifiers 900 to 954): every text the
// windows, message boxes and the install log show. Both the engine and the
// front ends take their texts from here, so the two never drift apart.
#pragma once

#include <initializer_list>
#include <string>

namespace zav::install {

// The string identifiers by name; the numbers are the legacy table's, which
// the help and the message descriptions refer to.
namespace str {
inline constexpr int kHelpTitle = 900;
inline constexpr int kFromNoScript = 901;
inline constexpr int kFromTitle = 902;
inline constexpr int kFromEmpty = 903;
inline constexpr int kCopyingInto = 904;
inline constexpr int kUnpackingInto = 905;
inline constexpr int kScriptErrorSkipping = 906;
inline constexpr int kCopying = 907;
inline constexpr int kUnpacking = 908;
inline constexpr int kPercentDone = 909;
inline constexpr int kInsertDisk = 910;
inline constexpr int kNoScript = 911;
inline constexpr int kInstallTitle = 912;
inline constexpr int kConfigLineNeeded = 913;
inline constexpr int kConfigAddIt = 914;
inline constexpr int kConfigLinesNeeded = 915;
inline constexpr int kConfigAddThem = 916;
inline constexpr int kConfigNewIn = 917;
inline constexpr int kConfigTitle = 918;
inline constexpr int kRpsExists = 919;
inline constexpr int kRpsTitle = 920;
inline constexpr int kConfigChanged = 921;
inline constexpr int kInstalled = 922;
inline constexpr int kCompleteTitle = 923;
inline constexpr int kToBadDrive = 924;
inline constexpr int kToTitle = 925;
inline constexpr int kToWillCreate = 926;
inline constexpr int kToMissingTitle = 927;
inline constexpr int kToInvalid = 928;
inline constexpr int kDiskFullTitle = 936;
inline constexpr int kDiskFull = 937;
inline constexpr int kNoResponseFile = 939;
inline constexpr int kNoIniFile = 940;
inline constexpr int kCancelled = 941;
inline constexpr int kCannotCreate = 942;
inline constexpr int kCompleted = 943;
inline constexpr int kCannotExecute = 944;
inline constexpr int kCommandLine = 945;
inline constexpr int kSecurityWarning = 947;
inline constexpr int kAlertRouteTitle = 952;
inline constexpr int kAlertRouteText = 953;
inline constexpr int kAlertRouteQuestion = 954;
}  // namespace str

// The text of string `id`; "" for an identifier the table does not hold.
const char* installString(int id);

// Replaces each "%s" of `pattern` in turn by the next of `args` and "%%" by
// "%"; every other "%" (and a "%s" with no argument left) stays literal.
// Never a printf format, so texts from scripts are safe to pass.
std::string formatText(const std::string& pattern, std::initializer_list<std::string> args);

// String str::kPercentDone ("%d%% Done") with `percent`.
std::string percentText(int percent);

}  // namespace zav::install
