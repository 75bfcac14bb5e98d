// Test helper for the Windows build, run under Wine beside the host: waits
// for the host's message box (caption "Tavrin IPTV"), writes its text as
// UTF-8 to the file named by the first argument, and presses its OK button.
// Exit code 0 when a box was found and closed, 2 when none came in time.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring textOf(HWND w) {
  int n = GetWindowTextLengthW(w);
  std::wstring s(static_cast<std::size_t>(n) + 1, L'\0');
  s.resize(static_cast<std::size_t>(GetWindowTextW(w, s.data(), n + 1)));
  return s;
}

// The box's message is its longest static text.
BOOL CALLBACK keepLongest(HWND child, LPARAM out) {
  wchar_t cls[32];
  GetClassNameW(child, cls, 32);
  if (lstrcmpiW(cls, L"Static") == 0) {
    auto* best = reinterpret_cast<std::wstring*>(out);
    std::wstring t = textOf(child);
    if (t.size() > best->size()) *best = t;
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 3;
  HWND box = nullptr;
  for (int i = 0; i < 600 && !box; ++i) {  // up to 60 s
    box = FindWindowW(L"#32770", L"Tavrin IPTV");
    if (!box) Sleep(100);
  }
  if (!box) return 2;
  std::wstring text;
  EnumChildWindows(box, keepLongest, reinterpret_cast<LPARAM>(&text));
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), n, nullptr, nullptr);
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 3;
  std::fwrite(utf8.data(), 1, utf8.size(), f);
  std::fclose(f);
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return 0;
}
