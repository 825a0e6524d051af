// How slow a transfer may get before libcurl gives it up: below 8 bytes per
// second for a whole period. A block request waits 60 seconds, a small
// document 30. The installers keep these periods; test programs shorten
// them (SetLowSpeedPeriods) so that their stalled-server cases end in
// seconds instead of minutes.
#ifndef TESSWEB_LOW_SPEED_H_
#define TESSWEB_LOW_SPEED_H_

namespace tessweb {

constexpr long kLowSpeedBytesPerSecond = 8;

// Seconds below the limit before a block request ends.
long BlockLowSpeedSeconds();
// Seconds below the limit before a document fetch (HttpCaching::Fetch) ends.
long FetchLowSpeedSeconds();

// For test programs only; the installers never call it. Values below 1 are
// taken as 1.
void SetLowSpeedPeriods(long blockSeconds, long fetchSeconds);

}  // namespace tessweb

#endif  // TESSWEB_LOW_SPEED_H_
