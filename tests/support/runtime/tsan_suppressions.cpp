// ThreadSanitizer suppressions built into the runtime tests (read only by a ThreadSanitizer build).
//
// race: moodycamel's queue keys its implicit producers by thread id, so a new game thread that gets
//   the id of an ended one takes over its producer; that hand-over is ordered by the system's thread
//   reuse and the queue's fences, neither of which ThreadSanitizer sees.
extern "C" const char* __tsan_default_suppressions()
{
  return "race:moodycamel::ConcurrentQueue\n";
}
