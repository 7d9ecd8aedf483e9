#!/usr/bin/env bash
# Builds the queue stress test and the inspector's scene tests with ThreadSanitizer into build-tsan/ and runs, under
# Xvfb, a thousand fixture workloads through the workload and present queues, then the test cartridge with the
# inspector building its frames while other threads change the configurations, and resized while paused in the
# Debugger tab (the swap chain's size read by the inspector, a paused frame's repeat); then the tests whose threads meet
# only where a lock must order them (a sample count changed while the present thread shows the last present again, an
# interpolated target a present draws, one torn down meanwhile, a paused frame's repeat beside the present shown again,
# the capture callback changed while presents run, full screen switched from two threads, ramsave beside a frame
# written back or an audio task, the end of the run beside a ramsave's copy, the idle loop's callback beside the game
# threads, a channel call or a window event while the renderer ends), most of which only ThreadSanitizer fails without
# that lock; then the first-run window's interrupt (Ctrl+C, SIGTERM), a renderer job that ends after one, and its
# build's and renderer step's Cancel. Any data race fails the run, and so does a filter
# pattern that names no test.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VESK_BUILD_DIR:-build-tsan}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${VESK_BUILD_TYPE:-RelWithDebInfo} -DVESK_SANITIZE=thread
fi
cmake --build "$BUILD_DIR" -j "${VESK_JOBS:-3}" --target kiln_frame_stress_tests kiln_inspector_scene_gpu_tests \
  kiln_frame_gpu_tests kiln_app_gpu_tests kiln_app_tests vesk_harness_tests vesk_host_tests ultraos_tests \
  firstrun_window_tests firstrun_driver vesk_resources
# The software drivers and the X client libraries are not instrumented: their own threads are not ours to judge.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp ${TSAN_OPTIONS:-}"
export SDL_AUDIODRIVER=dummy
# Runs a test program (after the command before it, if any) on the tests its filter names; each of the filter's
# patterns must name a test of the program, so that a renamed test fails the run instead of leaving it unseen.
filtered() {
  local filter=$1 pattern tests
  shift
  for pattern in ${filter//:/ }; do
    tests=$("${@: -1}" --gtest_list_tests --gtest_filter="$pattern")
    grep -q '^  ' <<<"$tests" || { echo "queues-tsan: no test of ${*: -1} matches $pattern"; exit 1; }
  done
  "$@" --gtest_filter="$filter"
}
XVFB=(xvfb-run -a -s '-screen 0 1280x720x24 -noreset')
"${XVFB[@]}" "$BUILD_DIR/tests/kiln_frame_stress_tests"
filtered '*ConfigurationChangesFromOtherThreadsWhileTheInspectorBuildsFrames:*ResizesWhilePausedInTheDebugger*' \
  "${XVFB[@]}" "$BUILD_DIR/tests/kiln_inspector_scene_gpu_tests"
filtered 'QueueTest.InterpolatedTarget*:*APausedFramesRepeat*:*CaptureCallbackChanged*' \
  "${XVFB[@]}" "$BUILD_DIR/tests/kiln_frame_gpu_tests"
filtered '*SampleCountChangesBetweenPresentedFrames' "${XVFB[@]}" "$BUILD_DIR/tests/kiln_app_gpu_tests"
filtered '*FullScreenSwitchedFromTwoThreads' "$BUILD_DIR/tests/kiln_app_tests"
filtered '*RamsaveTakesNoFrameHalfWritten:*RendererEndsOnceNoCallUsesIt:*TheEndWaitsForACopyBeingTaken' \
  "$BUILD_DIR/tests/vesk_harness_tests"
filtered '*TheIdleCallbackRunsWithTheCpuWhileEveryOtherThreadWaits' "$BUILD_DIR/tests/ultraos_tests"
filtered '*WindowEventsReachNoRendererBeingTornDown' "$BUILD_DIR/tests/vesk_host_tests"
filtered '*AnInterruptClosesTheWindow:*ARendererJobThatEndsAfterAnInterruptIsNotAnnounced:*CancelEndsTheRun:*TheRendererStepShowsItsProgressAndACancelOrFailureLetsTheGameStart' \
  "$BUILD_DIR/tests/firstrun_window_tests"
