#include "tests/support/fake_drive.hpp"

#include <stdexcept>

namespace brimvale::test {

FakeDrive::FakeDrive() {
  fake.accept_token("tok-drive");
  clock.set_auto_advance(true);
  auto http = HttpClient::create();
  if (!http) throw std::runtime_error("FakeDrive: no HTTP client");
  auto services = std::make_shared<GoogleServices>(GoogleServices{
      .http = *http,
      .token = [tokens = tokens_](const std::string&, bool, const CancelToken&) -> Result<std::string> {
        ++*tokens;
        return std::string("tok-drive");
      },
      .clock = &clock,
  });
  client.k = "acc1";
  client.drive_base = fake.base();
  client.photos_base = fake.base();
  client.shared = std::move(services);
}

std::vector<std::string> FakeDrive::targets(std::string_view method, std::string_view glob) const {
  std::vector<std::string> out;
  for (const fakes::LoggedRequest& r : fake.requests(method, glob)) out.push_back(r.target);
  return out;
}

}  // namespace brimvale::test
