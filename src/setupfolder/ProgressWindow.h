// SetupFolder.exe's progress window (Win32), the view that
// folder::ExtractionProgress drives while the files are written.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "folder/ExtractionProgress.h"
#include "folder/FolderTexts.h"
#include "folder/WideText.h"

namespace setupfolder {

using folder::kCancelText;
using folder::kProgressCaption;
using folder::kProgressText;

// The progress window: a line of text, the file being written, a bar
// painted by hand (no common-controls library) and Cancel, which the
// button (a click, or Space while it has the focus), Esc and the window's
// close box all mean; Return does not, so a key meant for another window
// cannot cancel. Its messages are handled between two pieces of work
// (ExtractionProgress), so no thread.
class ProgressWindow final : public folder::ProgressView {
 public:
  std::uint32_t Now() override { return ::GetTickCount(); }

  void Show() override {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW c{};
    c.lpfnWndProc = Procedure;
    c.hInstance = instance;
    c.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    c.lpszClassName = kClass;
    ::RegisterClassW(&c);
    constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    RECT outer{0, 0, kWidth, kHeight};
    ::AdjustWindowRectEx(&outer, kStyle, FALSE, 0);
    const int w = outer.right - outer.left, h = outer.bottom - outer.top;
    current_ = this;
    window_ = ::CreateWindowExW(
        0, kClass, kProgressCaption, kStyle, (::GetSystemMetrics(SM_CXSCREEN) - w) / 2,
        (::GetSystemMetrics(SM_CYSCREEN) - h) / 2, w, h, nullptr, nullptr, instance, nullptr);
    if (!window_) return;
    Child(L"STATIC", kProgressText, SS_LEFTNOWORDWRAP | SS_NOPREFIX, kMargin, kMargin, 0);
    name_ = Child(L"STATIC", L"", SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_PATHELLIPSIS, kMargin,
                  kMargin + kLine, 0);
    const HWND cancel =
        Child(L"BUTTON", kCancelText, BS_PUSHBUTTON, kWidth - kMargin - kButtonWidth,
              kHeight - kMargin - kButtonHeight, IDCANCEL);
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::SetForegroundWindow(window_);
    ::SetFocus(cancel);
  }

  bool Update(std::uint64_t done, std::uint64_t total, std::string_view name) override {
    if (!window_) return false;
    if (name.data() != shownName_) {
      shownName_ = name.data();
      std::u16string text = folder::WideFromUtf8(name);
      for (auto& ch : text)
        if (ch == u'/') ch = u'\\';
      ::SetWindowTextW(name_, reinterpret_cast<const wchar_t*>(text.c_str()));
    }
    // In 32 bits: a 64-bit division would bring in the library's helper.
    while (total >> 22) total >>= 1, done >>= 1;
    const std::uint32_t permille =
        total == 0 ? 1000
                   : static_cast<std::uint32_t>(done) * 1000 / static_cast<std::uint32_t>(total);
    if (permille != permille_) {
      permille_ = permille;
      const RECT bar = Bar();
      ::InvalidateRect(window_, &bar, FALSE);
    }
    MSG m;
    while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) {
        cancel_ = true;
        continue;
      }
      ::TranslateMessage(&m);
      ::DispatchMessageW(&m);
    }
    return cancel_;
  }

  void Close() override {
    if (window_) ::DestroyWindow(window_);
    window_ = nullptr;
  }

 private:
  static constexpr wchar_t kClass[] = L"SetupFolderProgress";
  static constexpr int kWidth = 420, kHeight = 132, kMargin = 12, kLine = 22;
  static constexpr int kButtonWidth = 96, kButtonHeight = 26;

  HWND Child(const wchar_t* kind, const wchar_t* text, DWORD style, int x, int y, int id) {
    const int w = id ? kButtonWidth : kWidth - 2 * kMargin, h = id ? kButtonHeight : 18;
    return ::CreateWindowExW(0, kind, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, window_,
                             reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, nullptr);
  }

  static RECT Bar() {
    return RECT{kMargin, kMargin + 2 * kLine + 4, kWidth - kMargin, kMargin + 2 * kLine + 24};
  }

  void Paint() {
    PAINTSTRUCT ps;
    const HDC dc = ::BeginPaint(window_, &ps);
    RECT r = Bar();
    ::DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    RECT filled = r;
    filled.right = r.left + static_cast<LONG>((r.right - r.left) * permille_ / 1000);
    RECT rest = r;
    rest.left = filled.right;
    ::FillRect(dc, &filled, ::GetSysColorBrush(COLOR_HIGHLIGHT));
    ::FillRect(dc, &rest, ::GetSysColorBrush(COLOR_WINDOW));
    ::EndPaint(window_, &ps);
  }

  static LRESULT CALLBACK Procedure(HWND w, UINT message, WPARAM wp, LPARAM lp) {
    ProgressWindow* self = current_;
    switch (message) {
      case WM_COMMAND:
        if (LOWORD(wp) != IDCANCEL) break;
        [[fallthrough]];
      case WM_CLOSE: self->cancel_ = true; return 0;
      case WM_PAINT:
        if (self->window_ != w) break;
        self->Paint();
        return 0;
    }
    return ::DefWindowProcW(w, message, wp, lp);
  }

  static inline ProgressWindow* current_ = nullptr;  // the one window's state, for its procedure
  HWND window_ = nullptr;
  HWND name_ = nullptr;
  const char* shownName_ = nullptr;
  std::uint32_t permille_ = 0;
  bool cancel_ = false;
};

}  // namespace setupfolder
