#pragma once
// How a request path becomes a station's key, and how query components are decoded.

#include <optional>
#include <string>
#include <string_view>

namespace station {

// The percent-decoded bytes of a path, "%" followed by two hex digits taken as that byte. A "%"
// not followed by two hex digits stands for itself: Dewlark leaves a typed "%" alone, so a path
// such as "/50%" must still reach its station.
std::string PercentDecode(std::string_view text);

// The key of the station that a (still encoded) path, with its own query, reports to. The key is
// the decoded text, except that "%", control characters and bytes that are not UTF-8 stay written
// as "%XX": every key is then printable UTF-8 (it goes into JSON, labels and a terminal), and two
// different decoded paths never share a key.
std::string StationKeyFromPath(std::string_view encodedPath);

// True when the text is a key as StationKeyFromPath makes them (given on the command line).
bool IsStationKey(std::string_view key);

// True when the bytes are valid UTF-8 with no control characters (a station's name).
bool IsPrintableUtf8(std::string_view text);

// A value of an HTML form or a browser's query: "+" is a blank, then percent-decoding.
std::string DecodeQueryComponent(std::string_view text);

// The decoded value of the parameter NAME in a query ("a=1&b=2", without the "?"); nullopt when
// absent. When the name is repeated, *repeated is set.
std::optional<std::string> FindQueryParameter(std::string_view query, std::string_view name, bool* repeated);

}  // namespace station
