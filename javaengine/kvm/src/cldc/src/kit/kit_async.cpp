// Asynchronous natives: five control blocks per run. The calling Java thread takes a free
// block (waiting, with the kit lock released, while all five are busy), puts `this` and its
// object arguments into it as global references, hands the block to an asynchronous thread
// through CallAsyncNativeFunction_md and waits on the block with the kit lock released. The
// worker runs the native under the kit lock (the native releases it around its blocking
// call). A block whose run has ended, or whose caller left because the run is stopping, is
// released by the worker without resuming anyone.

#include <condition_variable>
#include <mutex>

#include "kit_call.h"
#include "kit_internal.h"
#include "runtime_md.h"

namespace kit {
namespace {

struct Block {
  bool used = false;
  bool done = false;
  bool abandoned = false;
  uint32_t generation = 0;
  KvmNativeFunction function = nullptr;
  KvmCall work;
};

std::mutex gBlocksMutex;
std::condition_variable gBlocksChanged;
Block gBlocks[RUNTIME_MD_ASYNC_THREADS];

// Frees the block's references (a thread attached to the machine calls this) and the block.
void release(JNIEnv *env, Block *block) {
  if (env) {
    if (block->work.self) env->DeleteGlobalRef(block->work.self);
    for (int i = 0; i < block->work.argc; ++i)
      if (block->work.objectArg[i] && block->work.args[i].l) env->DeleteGlobalRef(block->work.args[i].l);
  }
  block->work = KvmCall();
  std::lock_guard hold(gBlocksMutex);
  block->used = false;
  gBlocksChanged.notify_all();
}

bool isOwnedHandle(const KvmCall &call, jobject handle) {
  if (handle == call.self) return true;
  for (int i = 0; i < call.argc; ++i)
    if (call.objectArg[i] && call.args[i].l == handle) return true;
  return false;
}

void worker(void *argument) {
  auto *block = static_cast<Block *>(argument);
  JNIEnv *env = attach(nullptr);
  lock();
  bool current;
  {
    std::lock_guard hold(gBlocksMutex);
    current = !block->abandoned && block->generation == run().generation.load() && run().active.load();
  }
  if (!current || !env) {
    unlock();
    release(env, block);
    return;
  }
  block->work.env = env;
  env->PushLocalFrame(16);
  block->function(&block->work);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    kvm_raise(&block->work, "java/lang/Error", "asynchronous native failed");
  }
  env->PopLocalFrame(nullptr);
  if (block->work.heldDepth > 0) kvm_forbidCollection(&block->work);
  unlock();
  bool abandoned;
  {
    std::lock_guard hold(gBlocksMutex);
    block->done = true;
    abandoned = block->abandoned;
    gBlocksChanged.notify_all();
  }
  if (abandoned) {
    if (block->work.objectResult && block->work.result.l && !isOwnedHandle(block->work, block->work.result.l))
      env->DeleteGlobalRef(block->work.result.l);
    release(env, block);
  }
}

}  // namespace

void asyncInitializeRun() {
  std::lock_guard hold(gBlocksMutex);
  for (Block &b : gBlocks) b.abandoned = b.used ? true : b.abandoned;
}

void asyncFinalizeRun() {
  // Callers still waiting see the run stopping and leave; their blocks are the workers' to
  // release. Bump the generation so that a late worker drops its block.
  std::lock_guard hold(gBlocksMutex);
  run().generation.fetch_add(1);
  gBlocksChanged.notify_all();
}

void asyncWake() {
  std::lock_guard hold(gBlocksMutex);
  gBlocksChanged.notify_all();
}

// Runs on the calling Java thread with the kit lock held.
void runAsync(KvmCall *call, KvmNativeFunction function) {
  JNIEnv *env = call->env;
  Block *block = nullptr;
  int depth = releaseAll();
  {
    std::unique_lock hold(gBlocksMutex);
    gBlocksChanged.wait(hold, [&] {
      if (run().stopping.load()) return true;
      for (Block &b : gBlocks)
        if (!b.used) {
          block = &b;
          return true;
        }
      return false;
    });
    if (block) {
      block->used = true;
      block->done = false;
      block->abandoned = false;
      block->generation = run().generation.load();
    }
  }
  retake(depth);
  if (!block) {
    raiseIfStopping(call);
    return;
  }
  block->function = function;
  block->work = KvmCall();
  block->work.worker = true;
  block->work.self = call->self ? env->NewGlobalRef(call->self) : nullptr;
  block->work.argc = call->argc;
  for (int i = 0; i < call->argc; ++i) {
    block->work.args[i] = call->args[i];
    block->work.objectArg[i] = call->objectArg[i];
    if (call->objectArg[i] && call->args[i].l) block->work.args[i].l = env->NewGlobalRef(call->args[i].l);
  }
  if (CallAsyncNativeFunction_md(block, &worker) != 0) {
    release(env, block);
    kvm_raise(call, "java/lang/Error", "the asynchronous native could not be started");
    return;
  }
  depth = releaseAll();
  bool done;
  {
    std::unique_lock hold(gBlocksMutex);
    gBlocksChanged.wait(hold, [&] { return block->done || run().stopping.load(); });
    done = block->done;
    if (!done) block->abandoned = true;
  }
  retake(depth);
  if (!done) {
    raiseIfStopping(call);
    return;
  }
  call->result = block->work.result;
  if (block->work.raised) kvm_raise(call, block->work.raiseClass.c_str(), block->work.raiseMessage.c_str());
  if (jobject global = block->work.result.l; block->work.objectResult && global && !call->raised) {
    // An object result: a local reference in the caller's frame.
    call->result.l = env->NewLocalRef(global);
    if (!isOwnedHandle(block->work, global)) env->DeleteGlobalRef(global);
  }
  release(env, block);
}

}  // namespace kit
