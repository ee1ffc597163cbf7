#include "jpegcoding.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace {

// libjpeg reports errors by calling error_exit, which must not return; it jumps back into
// transcode() with the library's message.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void errorExit(j_common_ptr info) {
    auto* e = reinterpret_cast<ErrorManager*>(info->err);
    e->pub.format_message(info, e->message);
    std::longjmp(e->jump, 1);
}

void noMessages(j_common_ptr) {}

// The compressor writes its own JFIF and Adobe markers; copying the old ones would double them.
bool writtenByCompressor(const jpeg_compress_struct& dst, const jpeg_marker_struct& m) {
    const auto starts = [&m](const char* tag) {
        return m.data_length >= 5 && std::memcmp(m.data, tag, 5) == 0;
    };
    return (dst.write_JFIF_header && m.marker == JPEG_APP0 && starts("JFIF")) ||
           (dst.write_Adobe_marker && m.marker == JPEG_APP0 + 14 && starts("Adobe"));
}

// Every libjpeg call lives here, with nothing that has a destructor, since an error leaves by a
// long jump. Returns the library's message, or null on success; *out and *outSize name the
// caller's buffer, which libjpeg replaces by one of its own when it must grow.
const char* transcode(const unsigned char* in, unsigned long size, unsigned char** out,
                      unsigned long* outSize, ErrorManager& err) {
    jpeg_decompress_struct src;
    jpeg_compress_struct dst;
    src.err = jpeg_std_error(&err.pub);
    dst.err = &err.pub;
    err.pub.error_exit = errorExit;
    err.pub.output_message = noMessages;
    volatile bool haveSrc = false, haveDst = false;
    if (setjmp(err.jump)) {
        if (haveDst) jpeg_destroy_compress(&dst);
        if (haveSrc) jpeg_destroy_decompress(&src);
        return err.message;
    }
    jpeg_create_decompress(&src);
    haveSrc = true;
    jpeg_mem_src(&src, in, size);
    jpeg_save_markers(&src, JPEG_COM, 0xFFFF);
    for (int i = 0; i < 16; ++i) jpeg_save_markers(&src, JPEG_APP0 + i, 0xFFFF);
    jpeg_read_header(&src, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&src);

    jpeg_create_compress(&dst);
    haveDst = true;
    jpeg_mem_dest(&dst, out, outSize);
    jpeg_copy_critical_parameters(&src, &dst);
    dst.optimize_coding = TRUE;
    jpeg_write_coefficients(&dst, coefficients);
    for (jpeg_saved_marker_ptr m = src.marker_list; m; m = m->next)
        if (!writtenByCompressor(dst, *m))
            jpeg_write_marker(&dst, m->marker, m->data, m->data_length);
    jpeg_finish_compress(&dst);
    jpeg_destroy_compress(&dst);
    jpeg_finish_decompress(&src);
    jpeg_destroy_decompress(&src);
    return nullptr;
}

} // namespace

bool optimiseJpegCoding(const unsigned char* jpeg, size_t size,
                        std::vector<unsigned char>& optimised, std::string& error) {
    ErrorManager err;
    // Optimised tables make the scan smaller; the markers are the same, so this rarely grows.
    unsigned long codedSize = static_cast<unsigned long>(size) + 65536;
    unsigned char* const initial = static_cast<unsigned char*>(std::malloc(codedSize));
    if (!initial) {
        error = "out of memory";
        return false;
    }
    unsigned char* coded = initial;
    const char* failure =
        transcode(jpeg, static_cast<unsigned long>(size), &coded, &codedSize, err);
    if (failure) {
        error = failure;
    } else {
        optimised.assign(coded, coded + codedSize);
        if (coded != initial) std::free(coded);
    }
    // A buffer libjpeg grew before a failure is its own and stays unfreed; the first is ours.
    std::free(initial);
    return !failure;
}
