# Little CMS: libjxl's configure requires a colour management library (its
# encoder's), so lcms2 is built (Meson, static). libjxl's decoder library,
# the part we link, does not use it; zan::jxl does not link it.
zan_meson_project()
