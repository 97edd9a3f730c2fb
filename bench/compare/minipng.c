/* A minimal PNG/GIF/JPEG to 8-bit RGBA PNG converter built on stock libraries.
 *
 * It is a measuring stick for the comparison benchmark only and is never linked into tintpress:
 * it shows what plain library calls cost for the same job (built with gcc -O3 by tools.sh).
 * Decoding uses libjpeg-turbo (slow integer IDCT, no fancy upsampling), libspng and giflib (first
 * frame); rows get the same filter choice as tintpress (Up, Paeth, None, Sub, Average; a later one
 * wins only when strictly cheaper by the sum of |signed byte|; a candidate stops once it cannot
 * win); picture-sized buffers are asked for in transparent huge pages; the filtered picture is
 * compressed in one go with libdeflate level 6, or with zlib level 6 under --zlib, and leaves in 32
 * KiB IDAT chunks.
 *
 * Usage: minipng [--zlib] IN OUT
 * With MINIPNG_STAGES=1 in the environment it prints the CPU time of each stage (decode, filter,
 * compress, write) on standard error, to set beside a profile of tintpress.
 */
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h> /* before jpeglib.h, which uses FILE */
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>

#include <gif_lib.h>
#include <jpeglib.h>
#include <libdeflate.h>
#include <spng.h>
#include <zlib.h>

/* The reader that main picks fills this in; it allocates px through alloc_picture, and main frees
   px once the filtered copy exists. */
typedef struct {
  uint32_t w, h;
  uint8_t *px; /* w * h * 4 bytes, straight RGBA */
} Picture;

/* Returns 1 so that a caller can report and leave in one statement. A NULL detail drops the colon
   as well. */
static int fail(const char *what, const char *detail) {
  fprintf(stderr, "minipng: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
  return 1;
}

/* Picture-sized buffers come in transparent huge pages where the system grants them on request
 * (madvise mode): one page fault per 2 MiB instead of 512. */
static void *alloc_big(size_t n) {
  const size_t huge = (size_t)2 << 20;
  if (n < huge) return malloc(n);
  void *p = aligned_alloc(huge, (n + huge - 1) / huge * huge);
  if (p) madvise(p, n, MADV_HUGEPAGE);
  return p;
}

static uint8_t *alloc_picture(Picture *p, uint32_t w, uint32_t h) {
  p->w = w;
  p->h = h;
  p->px = alloc_big((size_t)w * h * 4);
  return p->px;
}

/* ---- JPEG ---- */

struct jerr {
  /* Must stay the first member: libjpeg only knows the address of mgr, and jpeg_fail casts that
     address back to struct jerr to reach jump. */
  struct jpeg_error_mgr mgr;
  jmp_buf jump;
};

/* libjpeg does not expect error_exit to return, so this prints the message and jumps back to the
   setjmp in read_jpeg instead of letting the library's default handler end the process. */
static void jpeg_fail(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  longjmp(((struct jerr *)cinfo->err)->jump, 1);
}

static int read_jpeg(FILE *f, Picture *p) {
  struct jpeg_decompress_struct cinfo;
  struct jerr err;
  uint8_t *row = NULL;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  /* setjmp returns 0 on the first pass; a later longjmp from jpeg_fail or from the failed
     allocation below comes back here with 1. */
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    free(row);
    return fail("jpeg decode failed", NULL);
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  /* These settings have to sit between the two calls: jpeg_read_header resets them to defaults and
     jpeg_start_decompress acts on them. */
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.do_fancy_upsampling = FALSE;
  /* libjpeg turns YCCK into CMYK but has no conversion from CMYK to RGB, so both kinds are
     requested as CMYK and converted by hand below. Other sources come out as RGBA with alpha 255
     directly. */
  int cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  /* The output size is read after jpeg_start_decompress has computed it. A failed allocation takes
     the same clean-up path as a libjpeg error. */
  if (!alloc_picture(p, cinfo.output_width, cinfo.output_height)) longjmp(err.jump, 1);
  while (cinfo.output_scanline < cinfo.output_height) {
    /* The row address is taken before the read because jpeg_read_scanlines advances
       output_scanline. CMYK also has four bytes per pixel, so its rows fit here and are converted
       in place. */
    uint8_t *dst = p->px + (size_t)cinfo.output_scanline * p->w * 4;
    JSAMPROW rows[1] = {dst};
    jpeg_read_scanlines(&cinfo, rows, 1);
    if (cmyk) /* Adobe files store CMYK inverted: the bytes are already 255 - ink. */
      for (uint32_t x = 0; x < p->w; x++) {
        /* K is saved first, since its byte becomes the alpha. A stored C of 200 with K of 128
           gives red 200 * 128 / 255 = 100; a stored K of 0, full black ink, gives black. */
        unsigned k = dst[4 * x + 3];
        for (int c = 0; c < 3; c++) dst[4 * x + c] = (uint8_t)(dst[4 * x + c] * k / 255);
        dst[4 * x + 3] = 255;
      }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

/* ---- PNG ---- */

static int read_png(FILE *f, Picture *p) {
  spng_ctx *ctx = spng_ctx_new(0);
  struct spng_ihdr ihdr;
  size_t len;
  int r;
  if (!ctx) return fail("out of memory", NULL);
  /* The chain stops at the first nonzero code and leaves it in r, so the message describes the
     step that failed. */
  if ((r = spng_set_png_file(ctx, f)) || (r = spng_get_ihdr(ctx, &ihdr)) ||
      (r = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &len))) {
    spng_ctx_free(ctx);
    return fail("png decode failed", spng_strerror(r));
  }
  if (!alloc_picture(p, ihdr.width, ihdr.height)) {
    spng_ctx_free(ctx);
    return fail("out of memory", NULL);
  }
  /* SPNG_DECODE_TRNS applies a tRNS chunk to the alpha; without the flag such pixels would come
     out opaque. */
  r = spng_decode_image(ctx, p->px, len, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  spng_ctx_free(ctx);
  return r ? fail("png decode failed", spng_strerror(r)) : 0;
}

/* ---- GIF ---- */

static int read_gif(const char *path, Picture *p) {
  int e = 0;
  GifFileType *g = DGifOpenFileName(path, &e);
  GifRecordType rec;
  int transparent = -1;
  if (!g) return fail("gif open failed", GifErrorString(e));
  for (;;) {
    if (DGifGetRecordType(g, &rec) == GIF_ERROR) break;
    if (rec == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType *ext;
      if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) break;
      while (ext) {
        if (code == GRAPHICS_EXT_FUNC_CODE && ext[0] >= 4) transparent = (ext[1] & 1) ? ext[4] : -1;
        if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) goto bad;
        code = 0;
      }
    } else if (rec == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(g) == GIF_ERROR) break;
      const GifImageDesc *d = &g->Image;
      const ColorMapObject *cm = d->ColorMap ? d->ColorMap : g->SColorMap;
      uint8_t lut[256][4];
      memset(lut, 0, sizeof lut);
      for (int i = 0; cm && i < cm->ColorCount && i < 256; i++) {
        lut[i][0] = cm->Colors[i].Red;
        lut[i][1] = cm->Colors[i].Green;
        lut[i][2] = cm->Colors[i].Blue;
        lut[i][3] = 255;
      }
      if (transparent >= 0) memset(lut[transparent], 0, 4);
      uint8_t *line = malloc(d->Width ? d->Width : 1);
      if (!line || !alloc_picture(p, d->Width, d->Height)) {
        free(line);
        DGifCloseFile(g, &e);
        return fail("out of memory", NULL);
      }
      static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      int passes = d->Interlace ? 4 : 1;
      for (int pass = 0; pass < passes; pass++) {
        int y0 = d->Interlace ? start[pass] : 0, dy = d->Interlace ? step[pass] : 1;
        for (int y = y0; y < d->Height; y += dy) {
          if (DGifGetLine(g, line, d->Width) == GIF_ERROR) {
            free(line);
            goto bad;
          }
          uint8_t *dst = p->px + (size_t)y * p->w * 4;
          for (int x = 0; x < d->Width; x++) memcpy(dst + 4 * x, lut[line[x]], 4);
        }
      }
      free(line);
      DGifCloseFile(g, &e);
      return 0;
    } else if (rec == TERMINATE_RECORD_TYPE) {
      break;
    }
  }
bad:
  e = g->Error;
  DGifCloseFile(g, &e);
  return fail("gif decode failed", GifErrorString(e));
}

/* ---- Filters ---- */

static inline unsigned cost_of(uint8_t d) { return d < 128 ? d : 256u - d; }

/* Picks whichever of left, above and upper left is nearest to a + b - c, with ties going to a,
   then b, as PNG decoders do. For a = 10, b = 20, c = 12 the estimate is 18, the distances are 8,
   2 and 6, and b wins. */
static inline uint8_t paeth(int a, int b, int c) {
  int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
  return (uint8_t)(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

/* Filters one row of n bytes with type t into out and returns its cost, the sum of |signed
 * byte|. The row is done in pieces of kPiece bytes, each in a loop of its own filter type that
 * the compiler vectorises; once the cost so far reaches `limit` the row cannot win and the rest
 * is left undone. */
enum { kPiece = 1024 };

static uint64_t cost_of_piece(const uint8_t *d, size_t n) {
  uint64_t cost = 0;
  for (size_t i = 0; i < n; i++) cost += d[i] < 128 ? d[i] : 256u - d[i];
  return cost;
}

static void filter_piece(int t, const uint8_t *cur, const uint8_t *prev, uint8_t *out, size_t from,
                         size_t to) {
  size_t i = from;
  /* The first pixel has no left neighbour. */
  for (; i < to && i < 4; i++) {
    int b = prev[i];
    out[i] = (uint8_t)(t == 0   ? cur[i]
                       : t == 1 ? cur[i]
                       : t == 2 ? cur[i] - b
                       : t == 3 ? cur[i] - (b >> 1)
                                : cur[i] - paeth(0, b, 0));
  }
  switch (t) {
    case 0:
      memcpy(out + i, cur + i, to - i);
      break;
    case 1:
      for (; i < to; i++) out[i] = (uint8_t)(cur[i] - cur[i - 4]);
      break;
    case 2:
      for (; i < to; i++) out[i] = (uint8_t)(cur[i] - prev[i]);
      break;
    case 3:
      for (; i < to; i++) out[i] = (uint8_t)(cur[i] - ((cur[i - 4] + prev[i]) >> 1));
      break;
    default: /* the same predictor without branches, so that it vectorises too */
      for (; i < to; i++) {
        const int a = cur[i - 4], b = prev[i], c = prev[i - 4];
        const int pa = abs(b - c), pb = abs(a - c), pc = abs(a + b - 2 * c);
        const int pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        out[i] = (uint8_t)(cur[i] - pred);
      }
  }
}

static uint64_t filter_row(int t, const uint8_t *cur, const uint8_t *prev, uint8_t *out, size_t n,
                           uint64_t limit) {
  uint64_t cost = 0;
  for (size_t at = 0; at < n && cost < limit; at += kPiece) {
    const size_t to = at + kPiece < n ? at + kPiece : n;
    filter_piece(t, cur, prev, out, at, to);
    cost += cost_of_piece(out + at, to - at);
  }
  return cost;
}

/* Writes h rows of 1 + n bytes each into dst, every row filtered with the cheapest filter. */
static int filter_picture(const Picture *p, uint8_t *dst) {
  size_t n = (size_t)p->w * 4;
  uint8_t *zero = calloc(n, 1), *scratch = malloc(n * 2);
  if (!zero || !scratch) {
    free(zero);
    free(scratch);
    return fail("out of memory", NULL);
  }
  static const int order[5] = {2, 4, 0, 1, 3};
  for (uint32_t y = 0; y < p->h; y++) {
    /* Prediction uses the unfiltered row above, which is what a decoder has rebuilt by then; above
       the first row it is zeros. */
    const uint8_t *cur = p->px + y * n, *prev = y ? cur - n : zero;
    uint8_t *best = scratch, *trial = scratch + n;
    int best_type = 2;
    /* With no real limit this runs to the end of the row, so best holds a complete row before the
       trials start. */
    uint64_t best_cost = filter_row(2, cur, prev, best, n, UINT64_MAX);
    /* A cost of 0 cannot be beaten, so the remaining filters are skipped. */
    for (int k = 1; k < 5 && best_cost > 0; k++) {
      uint64_t c = filter_row(order[k], cur, prev, trial, n, best_cost);
      if (c < best_cost) {
        /* Swapping the pointers keeps the winner without a copy and frees the losing buffer for
           the next trial. */
        uint8_t *t = best;
        best = trial;
        trial = t;
        best_cost = c;
        best_type = order[k];
      }
    }
    uint8_t *row = dst + y * (n + 1);
    row[0] = (uint8_t)best_type;
    memcpy(row + 1, best, n);
  }
  free(zero);
  free(scratch);
  return 0;
}

/* ---- Output ---- */

static int put_chunk(FILE *f, const char *type, const uint8_t *data, size_t len) {
  /* Length in big-endian order, then the four type letters. The function returns nonzero when a
     write falls short. */
  uint8_t head[8] = {len >> 24, len >> 16, len >> 8, len, type[0], type[1], type[2], type[3]};
  uLong crc = crc32(crc32(0, head + 4, 4), data, (uInt)len);
  uint8_t tail[4] = {crc >> 24, crc >> 16, crc >> 8, crc};
  return fwrite(head, 1, 8, f) != 8 || (len && fwrite(data, 1, len, f) != len) ||
         fwrite(tail, 1, 4, f) != 4;
}

static int compress_zlib(const uint8_t *in, size_t len, uint8_t **out, size_t *out_len) {
  z_stream z;
  memset(&z, 0, sizeof z);
  if (deflateInit(&z, 6) != Z_OK) return 1;
  size_t cap = deflateBound(&z, len);
  *out = alloc_big(cap);
  if (!*out) return 1;
  z.next_out = *out;
  z.avail_out = (uInt)cap;
  z.next_in = (Bytef *)in;
  z.avail_in = (uInt)len;
  int r = deflate(&z, Z_FINISH);
  *out_len = z.total_out;
  deflateEnd(&z);
  return r != Z_STREAM_END;
}

/* Process CPU time in milliseconds, so waiting for the disk is not counted. */
static double cpu_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char **argv) {
  const int stages = getenv("MINIPNG_STAGES") != NULL;
  double t0 = cpu_ms(), t1 = 0, t2 = 0, t3 = 0;
  int use_zlib = argc > 1 && strcmp(argv[1], "--zlib") == 0;
  if (argc != 3 + use_zlib) {
    fprintf(stderr, "usage: minipng [--zlib] IN OUT\n");
    return 2;
  }
  const char *in = argv[1 + use_zlib], *out = argv[2 + use_zlib];
  FILE *f = fopen(in, "rb");
  if (!f) return fail("cannot open", in);
  uint8_t sig[8] = {0};
  size_t got = fread(sig, 1, 8, f);
  rewind(f);
  Picture pic = {0, 0, NULL};
  int r;
  if (got >= 2 && sig[0] == 0xFF && sig[1] == 0xD8)
    r = read_jpeg(f, &pic);
  else if (got == 8 && memcmp(sig, "\x89PNG\r\n\x1a\n", 8) == 0)
    r = read_png(f, &pic);
  else if (got >= 6 && (memcmp(sig, "GIF87a", 6) == 0 || memcmp(sig, "GIF89a", 6) == 0))
    r = read_gif(in, &pic);
  else
    r = fail("unknown format", in);
  fclose(f);
  if (r) return 1;
  t1 = cpu_ms();

  size_t raw_len = ((size_t)pic.w * 4 + 1) * pic.h;
  uint8_t *raw = alloc_big(raw_len);
  if (!raw) return fail("out of memory", NULL);
  if (filter_picture(&pic, raw)) return 1;
  free(pic.px);
  t2 = cpu_ms();

  uint8_t *z = NULL;
  size_t z_len = 0;
  if (use_zlib) {
    if (compress_zlib(raw, raw_len, &z, &z_len)) return fail("zlib failed", NULL);
  } else {
    struct libdeflate_compressor *c = libdeflate_alloc_compressor(6);
    if (!c) return fail("out of memory", NULL);
    size_t cap = libdeflate_zlib_compress_bound(c, raw_len);
    z = alloc_big(cap);
    if (!z) return fail("out of memory", NULL);
    z_len = libdeflate_zlib_compress(c, raw, raw_len, z, cap);
    libdeflate_free_compressor(c);
    if (!z_len) return fail("libdeflate failed", NULL);
  }
  free(raw);
  t3 = cpu_ms();

  FILE *o = fopen(out, "wb");
  if (!o) return fail("cannot create", out);
  uint8_t ihdr[13] = {pic.w >> 24, pic.w >> 16, pic.w >> 8, pic.w, pic.h >> 24,
                      pic.h >> 16, pic.h >> 8,  pic.h,      8,     6,
                      0,           0,           0};
  int bad = fwrite("\x89PNG\r\n\x1a\n", 1, 8, o) != 8 || put_chunk(o, "IHDR", ihdr, 13);
  for (size_t off = 0; !bad && off < z_len; off += 32768)
    bad = put_chunk(o, "IDAT", z + off, z_len - off < 32768 ? z_len - off : 32768);
  bad = bad || put_chunk(o, "IEND", NULL, 0);
  bad = fclose(o) != 0 || bad;
  free(z);
  if (stages) {
    fprintf(stderr, "minipng stages (CPU ms): decode %.1f filter %.1f compress %.1f write %.1f\n",
            t1 - t0, t2 - t1, t3 - t2, cpu_ms() - t3);
  }
  return bad ? fail("write failed", out) : 0;
}
