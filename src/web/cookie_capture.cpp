#include "web/cookie_capture.h"

#include <chrono>
#include <memory>

#include "foundation/pacing.h"
#include "widgets/gui_thread.h"

namespace tavirel::web {

CookieCapture::CookieCapture(Options options) : options_(std::move(options)) {}

CookieCapture::~CookieCapture() {
  Stop();
}

void CookieCapture::Start() {
  Stop();
  worker_ = foundation::Worker::Start([this](std::stop_token stop) { Run(stop); });
}

void CookieCapture::Stop() {
  if (!worker_) return;
  foundation::StopWorker(worker_);
  // The worker's next step sees the stop: a pause or a question to the GUI
  // thread ends at once, so the wait is short. A store already under way is
  // let finish rather than torn.
  while (!worker_.WaitUntilFinished(std::chrono::milliseconds(100))) {
  }
  foundation::CloseWorkerHandle(worker_);
}

bool CookieCapture::Running() const {
  return worker_ && worker_.Running();
}

std::optional<QString> CookieCapture::Read(std::stop_token stop) {
  auto answer = std::make_shared<std::optional<QString>>();
  const auto read = options_.read;
  // The answer is shared so that a question abandoned on stop can still land.
  if (!widgets::RunOnGuiThread([read, answer] { *answer = read(); }, stop)) return std::nullopt;
  if (stop.stop_requested()) return std::nullopt;
  return *answer;
}

void CookieCapture::Run(std::stop_token stop) {
  foundation::Clock& clock = options_.clock ? *options_.clock : foundation::SystemClock();
  const QString marker = QString::fromStdString(options_.marker);
  for (;;) {
    const std::optional<QString> text = Read(stop);
    if (!text) return;  // stopped, or the view is gone
    if (text->contains(marker, Qt::CaseSensitive)) break;
    if (!foundation::PumpWait(kPollMs, foundation::kMilliseconds, stop, clock)) return;
  }
  // A fresh read: the cookies set together with the marker are all there now.
  const std::optional<QString> cookie = Read(stop);
  if (!cookie || stop.stop_requested()) return;
  const bool stored = options_.store ? options_.store(cookie->toStdString()) : false;
  if (options_.done) options_.done(stored);
}

}  // namespace tavirel::web
