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
// The build stamp the About box shows and the preset migration compares.
#define ZRQ_BUILD_STAMP "Fri Feb 26 09:40:49 2016"
// The engine library's base name; the loader adds the platform's prefix and suffix.
#define ZRQ_ENGINE_BASENAME "zriquenvar50"
