// Recording requests from the main page: the gates that check a request
// against the proofs kept here, then the call into the recording host.
#pragma once

#include <optional>
#include <string>

#include "capture/host_ops.hpp"
#include "capture/state.hpp"
#include "common/result.hpp"
#include "framework/app.hpp"

namespace qm::capture {

// Main thread: runs handle_native_recording_request on a blocking task.
void run_capture_request(fw::AppHandle& app, Request request);

// Runs the request to its one answer (send_capture_ack). Any thread but main.
void handle_native_recording_request(fw::AppHandle& app, const Request& request);

// The answer the request gets: its gates, then the host call. Waits as long
// as the host operation does; holds no lock while the host waits.
Result<json::Value> decide_capture_request(CaptureState& state, MonotonicClock& clock, const Request& request);

// Always empties the gesture slot; an error text unless the gesture matches.
Result<void> take_local_gesture(CaptureShared& shared, const Request& request, const std::string& action,
                                const std::optional<RecordingBinding>& binding, MonotonicTime now);

// Checks the scope's form and issues a ticket on `host`.
Result<AllocationTicket> validate_capture_scope(RecordingHostOps& host, const FlatScope& scope,
                                                const std::string& scope_sha256, MonotonicTime now);

// True when there is no lease or it differs from the probe.
bool start_lease_differs(const std::optional<StartLease>& lease, const StartLease& probe);

}  // namespace qm::capture
