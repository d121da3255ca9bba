// Streams: creation, synchronisation, queries, cross-stream waits and the
// attributes the library sets (accepted, without effect on the simulation).
#include <cuda_runtime_api.h>

#include "sim/runtime/event_handles.h"
#include "sim/runtime/executor.h"
#include "sim/runtime/runtime_state.h"

using namespace quorl::sim::rt;
using Lock = std::lock_guard<std::recursive_mutex>;

namespace {

// The stream `handle` names on the current device, or the error to return.
cudaError_t current_stream(cudaStream_t handle, StreamState** out) {
  const int d = current_device();
  if (const cudaError_t gate = device_gate(d); gate != cudaSuccess) return gate;
  Executor& exec = Executor::instance();
  *out = exec.resolve(handle, d);
  if (*out == nullptr && exec.is_stream(handle)) *out = reinterpret_cast<StreamState*>(handle);
  if (*out == nullptr) return cudaErrorInvalidResourceHandle;
  return device_gate((*out)->device);
}

// Runs the stream's work; the error the device met, if any.
cudaError_t finish(cudaStream_t handle) {
  StreamState* s = nullptr;
  if (const cudaError_t err = current_stream(handle, &s); err != cudaSuccess) return err;
  Executor& exec = Executor::instance();
  if (s->legacy) {
    exec.drain_device(s->device);
  } else {
    exec.drain_stream(s);
  }
  return Runtime::instance().device(s->device).sticky;
}

}  // namespace

extern "C" {

cudaError_t cudaStreamCreateWithPriority(cudaStream_t* pStream, unsigned int flags, int priority) {
  Lock lock(Runtime::instance().lock());
  const int d = current_device();
  if (const cudaError_t gate = device_gate(d); gate != cudaSuccess) return note(gate);
  if (pStream == nullptr || (flags & ~unsigned(cudaStreamNonBlocking)) != 0) return note(cudaErrorInvalidValue);
  *pStream = Executor::handle(Executor::instance().create(d, flags, priority));
  return cudaSuccess;
}

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* pStream, unsigned int flags) {
  return cudaStreamCreateWithPriority(pStream, flags, 0);
}

cudaError_t cudaStreamCreate(cudaStream_t* pStream) { return cudaStreamCreateWithPriority(pStream, 0, 0); }

cudaError_t cudaDeviceGetStreamPriorityRange(int* leastPriority, int* greatestPriority) {
  if (leastPriority != nullptr) *leastPriority = 0;
  if (greatestPriority != nullptr) *greatestPriority = -5;
  return cudaSuccess;
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
  Lock lock(Runtime::instance().lock());
  Executor& exec = Executor::instance();
  if (!exec.is_stream(stream)) return note(cudaErrorInvalidResourceHandle);
  exec.destroy(reinterpret_cast<StreamState*>(stream));
  return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
  Lock lock(Runtime::instance().lock());
  return note(finish(stream));
}

// The work runs now: a query is a synchronisation, never cudaErrorNotReady.
cudaError_t cudaStreamQuery(cudaStream_t stream) { return cudaStreamSynchronize(stream); }

cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags) {
  Lock lock(Runtime::instance().lock());
  StreamState* s = nullptr;
  if (const cudaError_t err = current_stream(stream, &s); err != cudaSuccess) return note(err);
  const std::shared_ptr<EventState> e = EventHandles::instance().find(event);
  if (e == nullptr || (flags & ~unsigned(cudaEventWaitExternal)) != 0) {
    return note(e == nullptr ? cudaErrorInvalidResourceHandle : cudaErrorInvalidValue);
  }
  // The wait is for the record made last before this call; none: no wait.
  if (e->recorded == 0) return cudaSuccess;
  StreamOp op;
  op.kind = StreamOp::Kind::kWait;
  op.event = e;
  op.generation = e->recorded;
  if (s->legacy) Executor::instance().drain_event(*e, e->recorded);
  Executor::instance().enqueue(s, std::move(op));
  return cudaSuccess;
}

cudaError_t cudaStreamGetFlags(cudaStream_t hStream, unsigned int* flags) {
  Lock lock(Runtime::instance().lock());
  StreamState* s = nullptr;
  if (const cudaError_t err = current_stream(hStream, &s); err != cudaSuccess) return note(err);
  if (flags == nullptr) return note(cudaErrorInvalidValue);
  *flags = s->flags;
  return cudaSuccess;
}

cudaError_t cudaStreamSetAttribute(cudaStream_t hStream, cudaStreamAttrID attr,
                                   const cudaStreamAttrValue* value) {
  Lock lock(Runtime::instance().lock());
  StreamState* s = nullptr;
  if (const cudaError_t err = current_stream(hStream, &s); err != cudaSuccess) return note(err);
  (void)attr;
  return value != nullptr ? cudaSuccess : note(cudaErrorInvalidValue);
}

}  // extern "C"
