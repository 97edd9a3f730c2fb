/* Converts any image that libvips loads into an 8-bit sRGB + alpha PNG in one process, so libvips
 * does the same job as the other tools without temporary files between CLI steps.
 *
 * Usage: vipsrgba [--filter-all] IN OUT
 *   without --filter-all: pngsave at its defaults (level 6, no row filter choice);
 *   with it: pngsave filter=all (libpng's adaptive filter choice over all five filters).
 *
 * libvips-dev is not needed: the handful of entry points are declared here and the program links
 * straight against the runtime library.
 */
#include <stdio.h>
#include <string.h>

typedef struct _VipsImage VipsImage;
typedef unsigned long GType;

int vips_init(const char *argv0);
void vips_shutdown(void);
const char *vips_error_buffer(void);
VipsImage *vips_image_new_from_file(const char *name, ...);
int vips_colourspace(VipsImage *in, VipsImage **out, int space, ...);
int vips_image_hasalpha(VipsImage *image);
int vips_addalpha(VipsImage *in, VipsImage **out, ...);
int vips_pngsave(VipsImage *in, const char *filename, ...);
int vips_enum_from_nick(const char *domain, GType type, const char *str);
int vips_flags_from_nick(const char *domain, GType type, const char *nick);
GType vips_interpretation_get_type(void);
GType vips_foreign_png_filter_get_type(void);
void g_object_unref(void *object);

static int fail(void) {
  fprintf(stderr, "vipsrgba: %s\n", vips_error_buffer());
  return 1;
}

int main(int argc, char **argv) {
  int all = argc > 1 && strcmp(argv[1], "--filter-all") == 0;
  if (argc != 3 + all) {
    fprintf(stderr, "usage: vipsrgba [--filter-all] IN OUT\n");
    return 2;
  }
  if (vips_init(argv[0])) return fail();
  VipsImage *im = vips_image_new_from_file(argv[1 + all], "access", 1 /* sequential */, NULL);
  if (!im) return fail();
  /* Grey, 16-bit and CMYK sources all become 8-bit sRGB; an sRGB source passes unchanged. */
  VipsImage *rgb, *rgba;
  int srgb = vips_enum_from_nick("vipsrgba", vips_interpretation_get_type(), "srgb");
  if (srgb < 0 || vips_colourspace(im, &rgb, srgb, NULL)) return fail();
  g_object_unref(im);
  if (vips_image_hasalpha(rgb)) {
    rgba = rgb;
  } else {
    if (vips_addalpha(rgb, &rgba, NULL)) return fail();
    g_object_unref(rgb);
  }
  int r;
  if (all) {
    int flags = vips_flags_from_nick("vipsrgba", vips_foreign_png_filter_get_type(), "all");
    if (flags < 0) return fail();
    r = vips_pngsave(rgba, argv[2 + all], "filter", flags, NULL);
  } else {
    r = vips_pngsave(rgba, argv[2 + all], NULL);
  }
  g_object_unref(rgba);
  if (r) return fail();
  vips_shutdown();
  return 0;
}
