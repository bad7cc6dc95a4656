// The photo formats, one line each, in the order their names are listed:
// VUDAV_PHOTO_FORMAT(Name) names the PhotoFormat value Name and the entry
// kNameFormat that the format's codec folder defines (in its *Format.cpp).
// The includer defines VUDAV_PHOTO_FORMAT; this header undefines it.
VUDAV_PHOTO_FORMAT(Webp)
VUDAV_PHOTO_FORMAT(Heic)
VUDAV_PHOTO_FORMAT(Avif)
VUDAV_PHOTO_FORMAT(Jxl)
VUDAV_PHOTO_FORMAT(Raw)
#undef VUDAV_PHOTO_FORMAT
