#pragma once
// Requests whose arguments nest deeper than the bridge takes, for the bridge and both hosts.

#include <string>
#include <vector>

namespace brindlow::test {

// Arguments of `depth` levels: an object holding arrays in arrays.
inline std::string nested_args(int depth) {
    return R"({"value":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// A granted operation of every facility of the capability.
inline std::vector<std::string> every_facility_request() {
    return {"plugin:app|version",     "plugin:event|emit",
            "plugin:image|new",       "plugin:menu|new",
            "plugin:path|join",       "plugin:resources|close",
            "plugin:tray|new",        "plugin:webview|webview_size",
            "plugin:window|title",    "plugin:dialog|open",
            "plugin:dialog|message",  "plugin:opener|open_url",
            "plugin:process|restart", "plugin:updater|check"};
}

// The bridge's answer to such a request.
inline std::string too_deep_answer(const std::string& name, int limit) {
    return "invalid args for " + name + ": nested deeper than " + std::to_string(limit) + " levels";
}

}  // namespace brindlow::test
