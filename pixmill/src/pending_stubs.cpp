// TEMPORARY: weak placeholders for functions whose family is still being
// written, so that the library links meanwhile. A real definition anywhere in
// the library replaces its placeholder. This file goes once every family exists.
#include "pixmill/files.h"
#include "pixmill/image.h"

#include "framework/message.h"

// The linker takes an ordinary definition over a weak one, so adding the real function needs no
// edit here and raises no duplicate-symbol error. The signature has to agree exactly: a free
// function with other parameter types would be a separate overload, and callers of the old one
// would still reach the placeholder.
#define PENDING __attribute__((weak))

namespace {
// Only reports the name; the placeholder then returns its own failure value, so callers must still
// test the result.
void pending(const char* name) { fw::MessageBox(std::string(name) + ": not available yet"); }
}  // namespace

// The commas of a parameter list sit inside parentheses, so the preprocessor takes Scale(float,
// float) as one argument. The null result counts as failure in callers such as CVideo::Extract,
// which stops and discards its output when no image comes back.
#define PENDING_IMAGE(signature, name) \
    PENDING CImage* CImage::signature const { pending(name); return nullptr; }
// Defines non-const members only. A const member that returns nothing fits neither macro, which is
// why follow_edge is spelled out by hand.
#define PENDING_VOID(signature, name) \
    PENDING void CImage::signature { pending(name); }

PENDING_IMAGE(apply_IIR4_filter_x(float**), "apply_IIR4_filter_x")
PENDING_IMAGE(apply_IIR4_filter_y(float**), "apply_IIR4_filter_y")
PENDING_IMAGE(first_derivative_x(float), "first_derivative_x")
PENDING_IMAGE(first_derivative_y(float), "first_derivative_y")
PENDING_IMAGE(smooth_image(float), "smooth_image")
PENDING_IMAGE(MakeGray(), "MakeGray")
PENDING_IMAGE(MakeColor(int), "MakeColor")
PENDING_IMAGE(RGB_to_LUV(), "RGB_to_LUV")
PENDING_VOID(edges_mag_dir(float), "edges_mag_dir")
PENDING_IMAGE(non_maximum_suppression(), "non_maximum_suppression")
PENDING_IMAGE(hysteresis_thresholding(float, float), "hysteresis_thresholding")
PENDING void CImage::follow_edge(CImage*, int, int, float) const { pending("follow_edge"); }
// These members would draw into or change the image itself; here they leave it untouched and have
// no result that tells the caller so.
PENDING_VOID(SobelFilter(), "SobelFilter")
PENDING_VOID(ridges(float, float, int, int, int, CImage*), "ridges")
PENDING_IMAGE(Invert(), "Invert")
PENDING_IMAGE(Multseq(const CImage*), "Multseq")
PENDING_IMAGE(Addseq(const CImage*), "Addseq")
PENDING_IMAGE(Orseq(const CImage*), "Orseq")
PENDING_IMAGE(Andseq(const CImage*), "Andseq")
PENDING_IMAGE(Superpose(const CImage*), "Superpose")
PENDING_IMAGE(Maxseq(const CImage*), "Maxseq")
PENDING_IMAGE(Minseq(const CImage*), "Minseq")
PENDING_IMAGE(Median(int), "Median")
PENDING_IMAGE(Threshold(float), "Threshold")
PENDING_IMAGE(DistanceFilter(int), "DistanceFilter")
PENDING_IMAGE(Chamfer(), "Chamfer")
PENDING_IMAGE(GNoise(float), "GNoise")
PENDING_IMAGE(Extract(int, int, int, int), "Extract")
PENDING_IMAGE(Reduce(int, int), "Reduce")
PENDING_IMAGE(Enlarge(int, int), "Enlarge")
PENDING_IMAGE(Translate(int, int), "Translate")
PENDING_IMAGE(Rotate(int), "Rotate")
PENDING_IMAGE(Scale(float, float), "Scale")
PENDING_IMAGE(Scale(int, int), "Scale")
PENDING_VOID(DrawLine(int, int, int, int, float), "DrawLine")
PENDING_VOID(DrawCircle(int, int, float, float), "DrawCircle")
PENDING_VOID(DrawCross(int, int, float, int), "DrawCross")
PENDING_VOID(FillObject(int, int, float, float), "FillObject")
PENDING_VOID(FillConvexObject(float), "FillConvexObject")

PENDING int CImage::ReadImage(const char*) { pending("ReadImage"); return 0; }
// Returns 0 like ReadImage above, the value VideoFromImages takes as a failed read.
PENDING int CImage::WriteImage(const char*) { pending("WriteImage"); return 0; }
PENDING int are_equal(const char*, const char*) { return 0; }
// The readers from here to read_bmp_image return null without a message and never store to their
// size arguments, so a caller has to test the pointer before it uses the sizes.
PENDING float** read_pgm_image(const char*, int*, int*) { return nullptr; }
PENDING float** read_ppm_image(const char*, int*, int*) { return nullptr; }
PENDING float** read_bmp_image(const char*, int*, int*, int*) { return nullptr; }
// The three writers report 0 and create no file.
PENDING int write_pgm_image(float**, const char*, int, int, int) { return 0; }
PENDING int write_ppm_image(float**, const char*, int, int, int) { return 0; }
PENDING int write_bmp_image(float**, const char*, int, int, int) { return 0; }
PENDING float** read_mpj_image(const char*, int*, int*, int*, int*) { pending("read_mpj_image"); return nullptr; }
PENDING int write_mpj_image(float**, const char*, int, int, int, int) { pending("write_mpj_image"); return 0; }
PENDING float** read_medical_image(const char*, int*, int*) { pending("read_medical_image"); return nullptr; }
PENDING int write_duta_image(float**, const char*, int, int) { pending("write_duta_image"); return 0; }
PENDING int write_raw_image(float**, const char*, int, int, int) { pending("write_raw_image"); return 0; }
PENDING int write_arguswip_image(float**, const char*, int, int) { pending("write_arguswip_image"); return 0; }
PENDING CImage* Raw2Img(const char*, int, int, int, int, int, int) { pending("Raw2Img"); return nullptr; }
PENDING int acr_nema(const char*) { return 0; }
// The stream readers return 0 without moving the file position, and 0 can also be a real value, so
// a caller cannot tell the two apart.
PENDING short getshort(std::FILE*) { return 0; }
PENDING int getint(std::FILE*) { return 0; }
PENDING float getfloat(std::FILE*) { return 0; }
PENDING void putshort(short, std::FILE*) {}
