/*
 * Stores each request in a log shared with its maker instead of sending it; the log's mutex guards
 * both the records and the count of destroyed clients.
 */
#include "host/recording_tcp_client.h"

#include "common/lstream.h"
#include "engine/base/error_codes.h"
#include "support/exception/exception.h"

namespace tv::host {

RecordingTcpClient::RecordingTcpClient(std::shared_ptr<Log> log, bool fail) : log_(std::move(log)), fail_(fail) {}

RecordingTcpClient::~RecordingTcpClient() {
  std::lock_guard<std::mutex> lock(log_->mutex);
  ++log_->destroyed;
}

void RecordingTcpClient::Request(LStream& request, LStream& /*response*/) {
  // A failed exchange leaves no record. A successful one leaves the response untouched.
  if (fail_) throw qor::zo::Exception(qor::zo::error::kBadState, "connection refused.");
  Record record;
  record.request.assign(reinterpret_cast<const char*>(request.GetBuffer()),
                        static_cast<std::size_t>(request.GetLength()));
  LStream settings;
  // The kind is read through a second stream made from the bytes, not by reading from the caller's
  // stream.
  LStream received(settings, request.GetBuffer(), static_cast<std::size_t>(request.GetLength()));
  received.ReadLong();  // the header's leading 1
  record.kind = received.ReadLong();
  std::lock_guard<std::mutex> lock(log_->mutex);
  log_->records.push_back(std::move(record));
}

std::unique_ptr<LStream> RecordingTcpClient::GetStream() { return std::make_unique<LStream>(); }

}  // namespace tv::host
