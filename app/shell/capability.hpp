#pragma once
// What the page may ask of the application facilities besides the program's own commands.
// Everything is granted to the main window only, and only while it shows the embedded pages.

#include <expected>
#include <string>
#include <string_view>

namespace brindlow::shell {

struct FacilityCall {
    std::string_view window_label;
    bool embedded_origin = false;
    std::string_view facility;
    std::string_view operation;
};

// Nothing, or the refusal text that the page receives.
std::expected<void, std::string> check_grant(const FacilityCall& call);

// The scope of opener.open_url: http:// and https:// addresses whose host is a valid name or
// address, a mailto: address with at most a subject and a body, a tel: number. Nothing with a
// blank, a control character (C0, DEL, C1) or a bidirectional control, written or
// percent-encoded; only the plain space may come percent-encoded.
std::expected<void, std::string> check_open_url_scope(std::string_view url);

// A link clicked in the page leaves for the system's handler only with one of these schemes.
bool opens_externally(std::string_view url);

}  // namespace brindlow::shell
