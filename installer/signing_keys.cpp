// The keys this build carries. The only file that includes the generated
// header, so changing the keys rebuilds this file alone; the probe of the
// signed e2e tests compiles it a second time against its test keys.
#include "installer/package_signature.h"
#include "tollivo_signing.h"

namespace halcyte {

const char* BuiltInSigningKeys() { return TOLLIVO_SIGNING_KEYS; }

}  // namespace halcyte
