// Types of the catalog, day-review and app-local store operations (declared in
// detail/app_store_methods.inc inside `Store`).
#pragma once

#include <rure/storage/app_local_types.hpp>
#include <rure/storage/catalog_types.hpp>
#include <rure/storage/day_review.hpp>
