// Events: records in stream order, synchronisation, queries and elapsed
// time on the device's simulated clock (executor.h says what advances it).
#include <cuda_runtime_api.h>

#include "sim/runtime/event_handles.h"
#include "sim/runtime/executor.h"
#include "sim/runtime/runtime_state.h"

using namespace quorl::sim::rt;
using Lock = std::lock_guard<std::recursive_mutex>;

namespace {

constexpr unsigned kKnownFlags = cudaEventBlockingSync | cudaEventDisableTiming | cudaEventInterprocess;

// Runs the work up to the event's last record; the error its device met.
cudaError_t finish(cudaEvent_t event) {
  const std::shared_ptr<EventState> e = EventHandles::instance().find(event);
  if (e == nullptr) return cudaErrorInvalidResourceHandle;
  if (const cudaError_t gate = device_gate(e->device); gate != cudaSuccess) return gate;
  Executor::instance().drain_event(*e, e->recorded);
  return Runtime::instance().device(e->device).sticky;
}

}  // namespace

extern "C" {

cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags) {
  Lock lock(Runtime::instance().lock());
  const int d = current_device();
  if (const cudaError_t gate = device_gate(d); gate != cudaSuccess) return note(gate);
  if (event == nullptr || (flags & ~kKnownFlags) != 0) return note(cudaErrorInvalidValue);
  auto e = std::make_shared<EventState>();
  e->device = d;
  e->flags = flags;
  *event = EventHandles::instance().add(std::move(e));
  return cudaSuccess;
}

cudaError_t cudaEventCreate(cudaEvent_t* event) { return cudaEventCreateWithFlags(event, 0); }

cudaError_t cudaEventDestroy(cudaEvent_t event) {
  Lock lock(Runtime::instance().lock());
  return EventHandles::instance().remove(event) ? cudaSuccess : note(cudaErrorInvalidResourceHandle);
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
  Lock lock(Runtime::instance().lock());
  const std::shared_ptr<EventState> e = EventHandles::instance().find(event);
  if (e == nullptr) return note(cudaErrorInvalidResourceHandle);
  if (const cudaError_t gate = device_gate(e->device); gate != cudaSuccess) return note(gate);
  Executor& exec = Executor::instance();
  // The event and the stream must belong to the same device.
  StreamState* s = exec.resolve(stream, e->device);
  if (s == nullptr) return note(cudaErrorInvalidResourceHandle);
  StreamOp op;
  op.kind = StreamOp::Kind::kRecord;
  op.event = e;
  op.generation = ++e->recorded;
  exec.enqueue(s, std::move(op));
  return cudaSuccess;
}

cudaError_t cudaEventRecordWithFlags(cudaEvent_t event, cudaStream_t stream, unsigned int flags) {
  if (flags != 0 && flags != cudaEventRecordExternal) return note(cudaErrorInvalidValue);
  return cudaEventRecord(event, stream);
}

cudaError_t cudaEventSynchronize(cudaEvent_t event) {
  Lock lock(Runtime::instance().lock());
  return note(finish(event));
}

// The work runs now: a query is a synchronisation, never cudaErrorNotReady.
cudaError_t cudaEventQuery(cudaEvent_t event) { return cudaEventSynchronize(event); }

// Not a synchronisation point: an event whose record has not run yet is
// cudaErrorNotReady, one never recorded or without timing an invalid handle.
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
  Lock lock(Runtime::instance().lock());
  const std::shared_ptr<EventState> a = EventHandles::instance().find(start);
  const std::shared_ptr<EventState> b = EventHandles::instance().find(end);
  if (ms == nullptr) return note(cudaErrorInvalidValue);
  if (a == nullptr || b == nullptr) return note(cudaErrorInvalidResourceHandle);
  if (const cudaError_t gate = device_gate(a->device); gate != cudaSuccess) return note(gate);
  if (((a->flags | b->flags) & cudaEventDisableTiming) != 0 || a->recorded == 0 || b->recorded == 0) {
    return note(cudaErrorInvalidResourceHandle);
  }
  if (!a->done() || !b->done()) return note(cudaErrorNotReady);
  *ms = float(b->time_ms - a->time_ms);
  return cudaSuccess;
}

}  // extern "C"
