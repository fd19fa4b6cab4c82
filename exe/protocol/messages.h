// The envelope records every message shares. A params record plugs in through its own FromJson
// overload, which the router's FromRouted (routed_message.h) calls; message_lines.h writes
// messages as lines.
#pragma once

#include <string>
#include <type_traits>

#include "protocol/json_rules.h"
#include "protocol/result_codes.h"

namespace electron_morvane {

// Params of requests that take none: a "params" member, if present, is ignored.
struct NoParams {};

// Data of responses that carry none: written as null.
struct NoData {};

struct Envelope {
  std::string type;
  std::string from;
  std::string to;
  std::string id;
  std::string method;
};

template <typename Params>
struct RequestMessage : Envelope {
  Params params{};
};

template <typename Params>
struct EventMessage : Envelope {
  Params params{};
};

template <typename Data>
struct ResponseResult {
  ResultCode status = kResultNotStored;
  Data data{};
};

template <typename Data>
struct ResponseMessage : Envelope {
  ResponseResult<Data> result;
};

struct ErrorMessage {
  std::string type = "error";
  std::string from = "client";
  std::string to = "host";
  std::string id;
  std::string method;
  std::string error;
};

struct FatalMessage {
  std::string type = "fatal";
  std::string from = "client";
  std::string to = "host";
  std::string error;
};

inline constexpr char kHostParty[] = "host";
inline constexpr char kClientParty[] = "client";

// Reads "from" and "to" alone, into an envelope whose type, id and method are already known.
bool PartiesFromJson(const json& value, Envelope& out);

ErrorMessage makeErrorMessage(std::string id, std::string method, std::string error);
FatalMessage makeFatalMessage(std::string error);

namespace detail {

template <typename Params>
constexpr bool kTakesParams = !std::is_same_v<Params, NoParams>;

}  // namespace detail

}  // namespace electron_morvane
