#include <cstdio>

#include "ctxgen.h"

namespace ctxgen {

int run_content(const Args& /*args*/) {
  std::fprintf(stderr, "ctxgen content: not built yet\n");
  return 1;
}

}  // namespace ctxgen
