#include "util/restful/testing/envelope_writer.h"

#include <httplib.h>

namespace quellith::restful::testing {

void WriteEnvelope(httplib::Response& response, const HttpResponse& envelope) {
  response.status = 200;
  response.set_content(EnvelopeJson(envelope), "application/json; charset=utf-8");
}

void ResponseOk(httplib::Response& response, v1::RawJson data, std::string_view duration) {
  WriteEnvelope(response, OkEnvelope(std::move(data), duration));
}

void ResponseError(httplib::Response& response, std::string_view error, std::string_view duration,
                   int code) {
  WriteEnvelope(response, ErrorEnvelope(error, duration, code));
}

}  // namespace quellith::restful::testing
