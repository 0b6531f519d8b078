// Windows: OpenSSL 3 is linked statically and O3(name) is the function itself
// (see o3_table.h), so there is nothing to bind.
#include "vtl_impl.h"
#include "vtl_state.h"

int vtl::o3_missing_count() {
    return 0;
}
