#pragma once

// The process environment table that getenv reads: NUL-terminated
// "name=value" texts in the table's order, ended by a null entry.
char** crypto_wrapper_environment();
