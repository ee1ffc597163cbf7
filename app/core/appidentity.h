// The program's identity: settings live under these names, and the texts that name the product
// use them.
#pragma once

#define ZRQ_ORGANISATION "Brisolt Labs"
#define ZRQ_ORGANISATION_DOMAIN "brisolt.com"
#define ZRQ_PRODUCT "Brisolt Quenvar 6"
#define ZRQ_VERSION "6.0.0"
#define ZRQ_SUPPORT_SITE "https://www.brisolt.com"
// The maker's videos of the product.
#define ZRQ_VIDEO_SEARCH ZRQ_SUPPORT_SITE "/videos?q=quenvar"
// The engine library's base name; the loader adds the platform's prefix and suffix.
#define ZRQ_ENGINE_BASENAME "zriquenvar50"
