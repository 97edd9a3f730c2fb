/*
 * Waits on handles: the console handler counts a stop in g_stops and signals g_wake, which
 * WaitForChildren watches along with the children. Windows runs that handler on a thread of its
 * own, hence the atomic counter.
 */
#include <windows.h>

#include <atomic>
#include <vector>

#include "batch/child.h"
#include "batch/runner.h"
#include "batch/system.h"
#include "batch/wide_windows.h"

namespace tp::batch {
namespace {

std::atomic<int> g_stops{0};
HANDLE g_wake = nullptr;

BOOL WINAPI OnConsole(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  ++g_stops;
  if (g_wake) SetEvent(g_wake);
  return TRUE;
}

}  // namespace

unsigned long ProcessId() { return GetCurrentProcessId(); }

bool RenameOver(const std::string& from, const std::string& to, std::string* why) {
  if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  *why = SystemText(GetLastError());
  return false;
}

void RemoveFile(const std::string& path) { DeleteFileW(Wide(path).c_str()); }

void WaitForChildren(const std::vector<Child*>& children, int timeout_ms) {
  std::vector<HANDLE> handles;
  if (g_wake) handles.push_back(g_wake);
  for (const Child* c : children) {
    // One wait takes at most MAXIMUM_WAIT_OBJECTS (64) handles; with g_wake first, 63 children
    // fit, and the end of others does not wake it.
    if (handles.size() < MAXIMUM_WAIT_OBJECTS) handles.push_back(reinterpret_cast<HANDLE>(c->id()));
  }
  // A wait on zero handles fails at once, so the pause has to come from Sleep.
  if (handles.empty()) {
    Sleep(static_cast<DWORD>(timeout_ms));
    return;
  }
  WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                         static_cast<DWORD>(timeout_ms));
  // The event is manual-reset; left set, it would end the next wait at once.
  if (g_wake) ResetEvent(g_wake);
}

int StopRequests() { return g_stops.load(); }

void InstallStopHandlers() {
  if (!g_wake) g_wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsole, TRUE);
}

}  // namespace tp::batch
