# gdb script for scripts/driver-compiles.sh: notes each LLVM module the driver makes (lavapipe names them after what
# they compile: fs12_variant0, cs3_variant0, setup_variant_1, draw_llvm_vs_variant0, sample_function, ...), the
# thread that makes it, whether LLVM optimised it (a compile) or not (taken from the driver's disk cache), and the
# time until its execution engine is released. One line a module: "START_S THREAD#TID NAME compiled|cached MS".
import os
import time

import gdb

out = open(os.environ["DRIVER_COMPILES_OUT"], "w")
start = float(os.environ["DRIVER_COMPILES_START"])
modules = {}


def thread_key():
    thread = gdb.selected_thread()
    return "%s#%d" % ((thread.name or "?").replace(" ", "_"), thread.ptid[1])


class ModuleCreated(gdb.Breakpoint):
    def stop(self):
        try:
            name = gdb.parse_and_eval("(const char*)$rdi").string()
        except gdb.error:
            name = "?"
        modules[thread_key()] = [time.time(), name or "?", False]
        return False


class Optimised(gdb.Breakpoint):
    def stop(self):
        module = modules.get(thread_key())
        if module:
            module[2] = True
        return False


class EngineReleased(gdb.Breakpoint):
    def stop(self):
        key = thread_key()
        module = modules.pop(key, None)
        if module:
            out.write("%.3f %s %s %s %.0f\n" % (module[0] - start, key, module[1],
                                                "compiled" if module[2] else "cached", (time.time() - module[0]) * 1000))
            out.flush()
        return False


gdb.execute("set breakpoint pending on")
gdb.execute("set pagination off")
ModuleCreated("LLVMModuleCreateWithNameInContext")
Optimised("LLVMRunPasses")
EngineReleased("LLVMDisposeExecutionEngine")
