#include <cstdio>

#include "ctxgen.h"

namespace ctxgen {

int run_context(const Args& /*args*/) {
  std::fprintf(stderr, "ctxgen context: not built yet\n");
  return 1;
}

}  // namespace ctxgen
