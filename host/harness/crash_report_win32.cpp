// Crash reports on Windows: the unhandled-exception filter and SIGABRT, frames from the function tables.
#include "common/regular_files.h"
#include "host/harness/crash_report.h"
#include "host/harness/crash_report_private.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

namespace vesk::crash
{
namespace
{

// The crash.log handle for the report in progress. It is null outside write_report, and also after
// emit drops it on a failed write, so later pieces reach only standard error.
HANDLE s_log = nullptr;
// Why crash.log does not take the report: what its open found, and the system's error (0: none) when the open or a
// write failed.
FileCheck s_log_check = FileCheck::Regular;
DWORD s_log_error = 0;
// Static storage, so the pointer that log_failure returns stays valid after the call; "Windows
// error " plus any DWORD fits in 48 bytes.
char s_log_error_text[48];

// True only when the handle is usable and WriteFile wrote every byte; a short write counts as a
// failure.
bool write_handle(HANDLE handle, const char* text, DWORD size)
{
  DWORD written = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && WriteFile(handle, text, size, &written, nullptr) &&
         written == size;
}

// Any code not listed here reports as "exception"; write_report still receives the numeric code
// alongside the name.
const char* exception_name(DWORD code)
{
  switch (code)
  {
  case EXCEPTION_DATATYPE_MISALIGNMENT:
    return "EXCEPTION_DATATYPE_MISALIGNMENT";
  case EXCEPTION_BREAKPOINT:
    return "EXCEPTION_BREAKPOINT";
  case EXCEPTION_ACCESS_VIOLATION:
    return "EXCEPTION_ACCESS_VIOLATION";
  case EXCEPTION_IN_PAGE_ERROR:
    return "EXCEPTION_IN_PAGE_ERROR";
  case EXCEPTION_ILLEGAL_INSTRUCTION:
    return "EXCEPTION_ILLEGAL_INSTRUCTION";
  case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
  case EXCEPTION_INT_DIVIDE_BY_ZERO:
    return "EXCEPTION_INT_DIVIDE_BY_ZERO";
  case EXCEPTION_PRIV_INSTRUCTION:
    return "EXCEPTION_PRIV_INSTRUCTION";
  case EXCEPTION_STACK_OVERFLOW:
    return "EXCEPTION_STACK_OVERFLOW";
  default:
    return "exception";
  }
}

// The context is taken by value, so unwinding changes only this copy. Each step looks up pc in the
// x64 function tables and writes one frame, named func_XXXXXXXX when find_game_function recognises
// the function's start, otherwise by module file name. The walk ends after s_max_frames frames, at
// a zero pc, or when unwinding leaves Rsp at 0.
void walk_stack(CONTEXT context, InnermostGameFunction& innermost)
{
  for (int number = 0; number < s_max_frames; ++number)
  {
    const DWORD64 pc = context.Rip;
    if (pc == 0)
      break;
    DWORD64 image_base = 0;
    PRUNTIME_FUNCTION entry = RtlLookupFunctionEntry(pc, &image_base, nullptr);
    // Without a table entry, start stays 0 and find_game_function is not called, so game is 0.
    const DWORD64 start = entry ? image_base + entry->BeginAddress : 0;
    const std::uint32_t game = entry ? find_game_function(reinterpret_cast<const void*>(start)) : 0;
    if (game != 0)
    {
      char name[64];
      std::snprintf(name, sizeof(name), "func_%08X", game);
      write_frame(number, pc, name, pc - start, game, innermost);
    }
    else
    {
      HMODULE module = nullptr;
      char path[MAX_PATH] = "?";
      // Offset from the function start when only the table entry is known; replaced by the offset
      // from the module base once the module is found, e.g. base 0x140000000 and pc 0x140012345
      // give 0x12345.
      std::uintptr_t offset = entry ? pc - start : 0;
      const char* name = "?";
      // UNCHANGED_REFCOUNT takes the module handle without a reference, so nothing has to be
      // released in the crash path.
      if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             reinterpret_cast<LPCSTR>(pc), &module) &&
          GetModuleFileNameA(module, path, sizeof(path)) != 0)
      {
        const char* slash = std::strrchr(path, '\\');
        // Only the file name after the last backslash is reported.
        name = slash ? slash + 1 : path;
        offset = pc - reinterpret_cast<std::uintptr_t>(module);
      }
      write_frame(number, pc, name, offset, 0, innermost);
    }
    if (entry)
    {
      void* handler_data = nullptr;
      DWORD64 establisher = 0;
      // Replaces the registers in context with the caller's, so the next iteration reads the
      // return address from Rip; UNW_FLAG_NHANDLER runs no handler.
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, pc, entry, &context, &handler_data, &establisher, nullptr);
      if (context.Rsp == 0)
        break;
    }
    else
    {
      // A leaf function: the return address is on top of the stack.
      context.Rip = *reinterpret_cast<DWORD64*>(context.Rsp);
      // Pops the 8-byte return address just read, as the caller's stack pointer.
      context.Rsp += 8;
    }
  }
}

// When begin_report refuses, the process ends with exit code 3 and no report. Otherwise the fixed
// order is: open crash.log for appending, header, stack walk, then the footer naming the innermost
// game function found during the walk.
void write_report(const char* name, std::int32_t code, const void* address, const CONTEXT* given)
{
  if (!begin_report())
    TerminateProcess(GetCurrentProcess(), 3);
  s_log = open_handle_for_appending(log_path_wide(), s_log_check);
  // GetLastError is read right after the open, before later calls can replace it; log_failure
  // reports it.
  s_log_error = s_log ? 0 : GetLastError();
  write_header(name, code, address);
  CONTEXT context{};
  // An exception supplies the faulting thread's context; for SIGABRT the context is captured here,
  // so the walk starts inside write_report.
  if (given)
    context = *given;
  else
    RtlCaptureContext(&context);
  InnermostGameFunction innermost;
  walk_stack(context, innermost);
  write_footer(innermost);
  // Closed and cleared so that nothing after the report can write to the stale handle.
  if (s_log)
    CloseHandle(s_log);
  s_log = nullptr;
}

// For access violations and in-page errors, ExceptionInformation[1] holds the data address that
// faulted, and that address is reported instead of the instruction address. The process ends with
// the exception code as its exit status, so the return is never reached.
LONG WINAPI exception_filter(EXCEPTION_POINTERS* pointers)
{
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  const DWORD code = record.ExceptionCode;
  const void* address = record.ExceptionAddress;
  if ((code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_IN_PAGE_ERROR) && record.NumberParameters >= 2)
    address = reinterpret_cast<const void*>(record.ExceptionInformation[1]);
  write_report(exception_name(code), static_cast<std::int32_t>(code), address, pointers->ContextRecord);
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

// The exit status is 128 plus the signal number, e.g. SIGABRT 22 on Windows gives 150.
void on_sigabrt(int signal)
{
  write_report("SIGABRT", signal, nullptr, nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(signal + 128));
}

} // namespace

// Windows reports no memory-limit line: the line is left empty whenever there is room for the
// terminator.
void memory_limit_line(char* line, std::size_t size)
{
  if (size > 0)
    line[0] = '\0';
}

// SetErrorMode suppresses the system's error dialogs, so a crash ends the process instead of
// waiting for a click.
void install_handlers()
{
  SetUnhandledExceptionFilter(exception_filter);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  std::signal(SIGABRT, on_sigabrt);
#if defined(_MSC_VER) || defined(_UCRT)
  // The old msvcrt.dll (mingw-w64's default C library) has no such call; its abort never gets past the handler.
  _set_abort_behavior(0, _WRITE_ABORT_MSG | _CALL_REPORTFAULT);
#endif
}

// Null when crash.log took the report, and the shared not-regular-file text when the path is not a
// regular file. Otherwise it returns "Windows error N" with the stored error, which reads 0 when
// the check failed without a system error.
const char* log_failure()
{
  if (s_log_check == FileCheck::NotRegular)
    return not_regular_file_text;
  if (s_log_check == FileCheck::Regular && s_log_error == 0)
    return nullptr;
  std::snprintf(s_log_error_text, sizeof(s_log_error_text), "Windows error %lu", s_log_error);
  return s_log_error_text;
}

// Each piece of the report goes to crash.log while it is open, and always to standard error.
void emit(const char* text)
{
  const DWORD size = static_cast<DWORD>(std::strlen(text));
  if (s_log && !write_handle(s_log, text, size))
  {
    // A full disk: the rest of the report goes to standard error only.
    s_log_error = GetLastError();
    CloseHandle(s_log);
    s_log = nullptr;
  }
  write_handle(GetStdHandle(STD_ERROR_HANDLE), text, size);
}

} // namespace vesk::crash
