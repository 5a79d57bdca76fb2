// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "winapi.h"

namespace {

TEST(Events, ManualResetStaysSignalledUntilReset) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(e, 30), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(e));
}

TEST(Events, AutoResetReleasesOneWaitAndInitialStateCounts) {
  HANDLE e = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 1000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 20), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(e));
}

TEST(Events, BadAndStaleHandlesFailWithoutCrashing) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(e));
  int local = 0;
  for (HANDLE bad : {static_cast<HANDLE>(nullptr), e, static_cast<HANDLE>(&local),
                     reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1))}) {
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(bad));
    EXPECT_FALSE(ResetEvent(bad));
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseEventLog(bad));
    EXPECT_FALSE(FreeLibrary(bad));
    DWORD n = 0;
    EXPECT_FALSE(GetNumberOfEventLogRecords(bad, &n));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

TEST(Events, SetFromAnotherThreadWakesAnInfiniteWait) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        Sleep(50);
        SetEvent(static_cast<HANDLE>(p));
        return 0;
      },
      e, 0, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(t));
  EXPECT_TRUE(CloseHandle(e));
}

std::atomic<int> ran{0};

TEST(Threads, RunAtOnceAndTheirHandleCanBeClosedWhileRunning) {
  DWORD id = 0;
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        Sleep(100);
        static_cast<std::atomic<int>*>(p)->store(1);
        return 0;
      },
      &ran, 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(t));  // the thread goes on
  for (int i = 0; i < 500 && ran.load() == 0; ++i) Sleep(20);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_FAILED);
}

TEST(Threads, LastErrorIsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        SetLastError(ERROR_HANDLE_EOF);
        return 0;
      },
      nullptr, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(t);
}

TEST(MessageModule, LoadsAsDataWhateverTheCaseAndFrees) {
  constexpr DWORD kAsData = LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE;
  for (const wchar_t* name : {L"c:\\windows\\system32\\MsAuditE.dll", L"C:\\WINDOWS\\SYSTEM32\\MSAUDITE.DLL"}) {
    HMODULE m = LoadLibraryExW(name, nullptr, kAsData);
    ASSERT_NE(m, nullptr) << GetLastError();
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_FALSE(FreeLibrary(m));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  SetLastError(0);
  EXPECT_EQ(LoadLibraryExW(L"c:\\windows\\system32\\other.dll", nullptr, kAsData), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(MessageModule, MissingOrForeignInterpretationLibraryIsModuleNotFound) {
  for (const char* file : {"/nonexistent/libauparse.so.0", "/etc/passwd", "/tmp"}) {
    setenv("GLIMMERPANE_AUDIT_MODULE", file, 1);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExW(L"c:\\windows\\system32\\MsAuditE.dll", nullptr, 0x22), nullptr) << file;
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND) << file;
  }
  unsetenv("GLIMMERPANE_AUDIT_MODULE");
}

}  // namespace
