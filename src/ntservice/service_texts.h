// The fixed texts and names of the service build, chosen once here and used
// by every thread, the host stand-in and the tests. The README's "Service
// build" section lists them for administrators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zavsvc {

// Identity: the unit is <kServiceName>.service; syslog entries carry the name.
inline constexpr char kServiceName[] = "zavhsvc";
inline constexpr char kDisplayName[] = "ZAV workstation agent, reached over local TCP ports";
// Units the service is ordered after (and wants): its dependency list.
inline constexpr char kDependencies[] = "network.target";

// Switch words: "-install", "/REMOVE", "-console" (case does not matter).
inline constexpr char kInstallWord[] = "install";
inline constexpr char kRemoveWord[] = "remove";
inline constexpr char kConsoleWord[] = "console";
inline constexpr char kUsage[] =
    "usage: zavhsvc -install        write the unit file and enable the service (it starts at boot)\n"
    "       zavhsvc -remove         stop the service and delete its unit file\n"
    "       zavhsvc -console [MIN]  run in this terminal (MIN: start-up delay in minutes)\n"
    "       zavhsvc [MIN]           run under the service manager (Type=notify)\n"
    "ports: zavhfront 6751, zavhagent 6752, zavhreply 6753, zavhquery 6754 (services(5))\n";

// Settings file: found through $ZAV_SVC_SETTINGS, else in the site's
// settings directory, else on the search path.
inline constexpr char kSettingsFile[] = "zavhsvc.ini";
inline constexpr char kSiteSettingsDir[] = "/etc/zav";
inline constexpr char kSettingsSection[] = "zavhsvc";
inline constexpr char kKeyMaxBufferSize[] = "MaxBufferSize";
inline constexpr char kKeyStartupDelay[] = "StartupDelay";
inline constexpr char kKeyFrontDoorAddress[] = "FrontDoorAddress";
inline constexpr char kKeyAlertAddress[] = "AlertAddress";
inline constexpr char kKeyAlertPort[] = "AlertPort";
inline constexpr int kDefaultMaxBufferSize = 24400;  // the largest accepted: replies fit 30000-byte frames
inline constexpr int kMinMaxBufferSize = 3400;
inline constexpr int kMaxMaxBufferSize = 24400;
inline constexpr int kDefaultStartupDelay = 0;  // minutes
inline constexpr int kMaxStartupDelay = 60;
inline constexpr char kLoopback[] = "127.0.0.1";
inline constexpr int kDefaultAlertPort = 0;  // no alert destination: alerts are not sent

// Ports, looked up by service name with these defaults.
inline constexpr char kFrontDoorService[] = "zavhfront";
inline constexpr char kAgentService[] = "zavhagent";
inline constexpr char kReplyStoreService[] = "zavhreply";
inline constexpr char kQueryService[] = "zavhquery";
inline constexpr int kFrontDoorPort = 6751;
inline constexpr int kAgentPort = 6752;
inline constexpr int kReplyStorePort = 6753;
inline constexpr int kQueryPort = 6754;
// Port 0 in the services file: a free port chosen when the port is opened,
// reported as "<what> listens on port N" (standard error in a console run,
// syslog otherwise).
inline constexpr char kListensOnPort[] = " listens on port ";
inline constexpr char kFrontDoorWhat[] = "front door";
inline constexpr char kAgentPortWhat[] = "agent port";
inline constexpr char kReplyStoreWhat[] = "reply store";
inline constexpr char kQueryPortWhat[] = "query port";

// The event semaphore that ends a start-up delay in progress (the
// argument's or the settings' StartupDelay before an inventory attempt):
// post it once the product is known to be up, and the service starts now.
inline constexpr char kStartNowEvent[] = "\\SEM32\\ZAVHSVC\\STARTNOW";

// Framed messages: this tag, the payload length (uint32, little-endian), the payload.
inline constexpr char kFrameTag[] = "ZAVHSVC1";
inline constexpr std::size_t kFrameTagLength = 8;
inline constexpr std::size_t kFrameHeaderLength = 12;

// `payload` as one framed message, header first.
inline std::string frameMessage(std::string_view payload) {
  std::string frame(kFrameTag, kFrameTagLength);
  const auto n = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  return frame.append(payload);
}
inline constexpr int kPortBufferSize = 30000;

// The ready and stop texts go out with a secret the service makes at start
// (withSecret): only the service itself can announce its agent ready or stop
// it; from any other peer they are ordinary messages.
inline std::string withSecret(std::string_view text, std::string_view secret) {
  std::string out(text);
  out.push_back(' ');
  return out.append(secret);
}

// The front door.
// The agent thread's greeting (with the secret).
inline constexpr char kReadyText[] = "ZAVHSVC AGENT READY";
// Requests beginning with this go to the agent port, all others to the reply store.
inline constexpr char kAgentPrefix[] = "CM=RUNCMD";
// Answers before the agent is ready: to a host command, and to anything else.
inline constexpr char kStartingText[] = "ZAVHSVC AGENT STARTING, TRY AGAIN LATER";
inline constexpr char kNotReadyText[] = "ZAVHSVC NOT READY";
// Answers when a port behind the front door cannot be reached.
inline constexpr char kAgentRefusal[] = "ZAVHSVC AGENT UNREACHABLE";
inline constexpr char kReplyStoreRefusal[] = "ZAVHSVC REPLY STORE UNREACHABLE";
// A request's trailing character dropped before forwarding (a line end).
inline constexpr char kDroppedTrailer = '\n';
// Pieces the front door relays a reply in.
inline constexpr int kRelayPiece = 1350;
// Seconds the front door waits for the agent's or the reply store's answer.
inline constexpr int kForwardTimeoutSeconds = 600;

// The agent port.
inline constexpr char kIgnoredText[] = "ZAVHSVC NOOP";
inline constexpr char kStopText[] = "ZAVHSVC STOP";  // with the secret
inline constexpr char kStoppedText[] = "ZAVHSVC STOPPED";
// A reply that is a control buffer goes out as prefix + buffer text + trailer;
// topology replies go out as their text in EBCDIC.
inline constexpr char kReplyPrefix[] = "RP=NE,SQ=1,TX=(";
inline constexpr char kReplyTrailer = ')';
// Sent when a host command produced no reply, so the host stops waiting.
inline constexpr char kNoReplyText[] = "RP=NE,SQ=1,TX=()";

// The query port: request code, answer record size.
inline constexpr int kQueryAlertSocket = 47;
inline constexpr std::size_t kQueryAnswerSize = 264;

// The reply store: 16-byte header of tag, part number (2 digits), length
// (4 upper-case hex digits) and flag; requests "ZAVHSTOR<text>" and
// "ZAVHPART nn pp" (reply nn, part pp).
inline constexpr char kReplyTag[] = "ZAVHREPLY";
inline constexpr std::size_t kReplyHeaderLength = 16;
inline constexpr char kStoreRequest[] = "ZAVHSTOR";
inline constexpr char kPartRequest[] = "ZAVHPART ";
inline constexpr int kReplyStoreSize = 31000;
inline constexpr int kReplyPieceSize = 30910;
inline constexpr int kMaxReplyNumber = 99;
inline constexpr char kFlagStored = 'S';
inline constexpr char kFlagMore = 'M';
inline constexpr char kFlagLast = 'E';
inline constexpr char kFlagNone = 'N';
// The largest answer of an inner port (a reply-store piece with its header);
// the buffers of the service's own connections hold it.
inline constexpr int kInnerReplySize = static_cast<int>(kReplyHeaderLength) + kReplyPieceSize;

// The Windows agent's alert origin: service point name (0x81) and these two.
inline constexpr char kHierarchyName2[] = "KAZOPEN";
inline constexpr char kHierarchyName3[] = "ZAVHSVC";

// Service status texts (the STATUS= of the notifications).
inline constexpr char kStatusStartPending[] = "start pending";
inline constexpr char kStatusRunning[] = "running";
inline constexpr char kStatusStopPending[] = "stop pending";
inline constexpr char kStatusStopped[] = "stopped";

}  // namespace zavsvc
