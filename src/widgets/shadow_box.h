#pragma once

// The program's own prompt box: frameless, an information look (blue) or an
// alert look (red) with a short sound, one or two buttons, an optional
// auto-close timer and a soft grey drop shadow. Every prompt goes through it.

#include <QString>
#include <functional>
#include <optional>

namespace tavirel::widgets {

enum class BoxStyle { kInformation = 0, kAlert = 1 };

struct ShadowBoxCall {
  QString title;
  QString text;      // "\r\n" breaks lines
  int timer_ms = 0;  // 0: no auto-close
  QString ok;        // caption of 确定按钮 (result 1)
  QString cancel;    // caption of 取消按钮 (result 2); empty: one button
  BoxStyle style = BoxStyle::kInformation;
  bool modal = false;   // true: returns once the box has closed
  bool on_top = false;  // always on top of other windows
  // The text can be selected and copied (an address to copy, say).
  bool selectable = false;
};

// Opens a box. GUI thread only. A modal call keeps the other windows
// painting but not taking input until the box closes, and returns what closed
// this very box: 1 OK, 2 Cancel, 0 its timer or the system (Escape, Alt+F4).
// A modeless call returns 0 at once; opened over a window that runs modal,
// the box still takes the input from that window until it closes.
int ShadowBox(const ShadowBoxCall& call);

// 1 when the last box closed by a button was closed with OK, 2 with Cancel.
// Closing by the timer or by the system leaves the value as it was, so a
// question must read its answer from ShadowBox's return, not from here.
int ShadowBoxResult();

// For tests: sees every call before a box opens. A returned value answers
// the call without showing a box (1 OK, 2 Cancel, 0 closed by its timer:
// the result stays). Nothing returned: the box opens as usual. An empty
// function removes the hook.
using ShadowBoxHook = std::function<std::optional<int>(const ShadowBoxCall&)>;
void SetShadowBoxHook(ShadowBoxHook hook);

}  // namespace tavirel::widgets
