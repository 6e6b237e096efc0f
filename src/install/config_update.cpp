// CONFIG.SYS, CONFIG.RPS and CONFIG.NEW on disk.
#include "install/config_update.h"

#include "install/file_ops.h"
#include "install/response_file.h"
#include "install/strings.h"

namespace zav::install {
namespace {

// Maps a legacy path through the drive map and turns any failure into an empty string, which every
// caller tests before using the path.
std::string hostOf(const ConfigUpdate& u, const std::string& legacy) {
  auto h = u.drives->toHost(legacy);
  return h.ok() ? *h : std::string();
}

// The changes go to CONFIG.NEW instead; when that cannot be written either,
// they are saved nowhere and u.lost says why.
void writeConfigNew(ConfigUpdate& u) {
  std::string legacy = u.install_to + "\\CONFIG.NEW";
  std::string path = hostOf(u, legacy);
  if (path.empty()) {
    u.lost = platform::Status::error(ENOENT, legacy + ": not on a drive of the drive map");
    return;
  }
  // The existing CONFIG.NEW text is kept and the new block is appended after it, so repeated runs
  // add up. A missing or unreadable file counts as empty.
  std::string text = readWholeFile(path).value_or("") + configNewText(u.lists);
  auto s = writeFileAtomic(path, text, {u.drives, driveOf(legacy)});
  if (!s.ok()) {
    u.log("Unable to write " + legacy + ": " + s.message());
    u.lost = s;
  }
}

bool decide(ConfigUpdate& u) {
  // In unattended mode the response file's ChangeConfig value decides, and no box is shown.
  if (u.unattended) return u.change_config;
  std::string text = configQuestion(u.lists, u.install_to);
  return u.ui->messageBox(installString(str::kConfigTitle), text, Buttons::kYesNo, Icon::kQuestion) == Answer::kYes;
}

}  // namespace

bool runConfigUpdate(ConfigUpdate& u) {
  // With nothing to change, no question is asked, no file is touched and the result is false.
  if (u.lists.empty()) return false;
  if (!decide(u)) {
    writeConfigNew(u);
    return false;
  }
  const std::string sys_legacy = u.config_dir + "CONFIG.SYS";
  const std::string rps_legacy = u.config_dir + "CONFIG.RPS";
  const std::string sys = hostOf(u, sys_legacy);
  const std::string rps = hostOf(u, rps_legacy);
  // The quota of the drive holding CONFIG.SYS covers both the backup and the rewrite.
  const QuotaTarget quota{u.drives, driveOf(sys_legacy)};
  if (!u.unattended && pathExists(rps)) {
    std::string text = formatText(installString(str::kRpsExists), {rps_legacy, u.install_to});
    // Any answer but OK on the CONFIG.RPS warning leaves both files untouched and sends the
    // changes to CONFIG.NEW.
    if (u.ui->messageBox(installString(str::kRpsTitle), text, Buttons::kOkCancel, Icon::kWarning) != Answer::kOk) {
      writeConfigNew(u);
      return false;
    }
  }
  if (sys.empty() || rps.empty()) {
    writeConfigNew(u);
    return false;
  }
  // The backup comes first: CONFIG.SYS is rewritten only once CONFIG.RPS holds its old text.
  if (auto s = copyFileAtomic(sys, rps, quota); !s.ok()) {
    u.log("Unable to back up " + sys_legacy + " to " + rps_legacy + ": " + s.message());
    writeConfigNew(u);
    return false;
  }
  // The edit starts from the backup as read back after the copy, so CONFIG.SYS gets exactly what
  // CONFIG.RPS saved, plus the changes.
  auto old_text = readWholeFile(rps);
  if (!old_text) {
    writeConfigNew(u);
    return false;
  }
  ConfigEdit edit = editConfigSys(*old_text, u.lists, u.route);
  if (auto s = writeFileAtomic(sys, edit.text, quota); !s.ok()) {
    u.log("Unable to write " + sys_legacy + ": " + s.message());
    writeConfigNew(u);
    return false;
  }
  // Lines whose anchor matched no statement are only logged. The write still stands, and the
  // result follows edit.changed.
  for (const AnchoredLine& e : edit.not_added)
    u.log("Not added to " + sys_legacy + ", no statement begins with '" + e.anchor + "': " + e.line);
  return edit.changed;
}

}  // namespace zav::install
