#include "kvagent/zavh_startup_progress.h"

#include <utility>

ZAV_StartupProgress::ZAV_StartupProgress(const char* program, const zav::platform::ServiceNotify& manager,
                                         std::FILE* out, Clock clock)
    : program_(program), manager_(manager), out_(out), clock_(std::move(clock)) {}

std::string ZAV_StartupProgress::text(size_t done, size_t total) {
  return "discovering: " + std::to_string(done) + " of " + std::to_string(total) + " systems";
}

void ZAV_StartupProgress::operator()(size_t done, size_t total) {
  if (finished_) return;
  const auto now = clock_();
  const bool last = done == total;
  if (reported_ && !last && now - last_ < kEvery) return;
  // After the last system a refresh starts again from 0: report it anew.
  reported_ = !last;
  last_ = now;
  const std::string status = text(done, total);
  std::fprintf(out_, "%s: %s\n", program_, status.c_str());
  std::fflush(out_);
  // A failed report changes nothing for the start-up; the READY report says
  // the same failure if the socket is really gone.
  (void)manager_.extendTimeout(kExtension, status);
}
