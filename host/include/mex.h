/* The stand-in host's MEX interface: the array, memory, IEEE and message
 * calls that vxmex modules use, declared for the stand-in libmx.so and
 * libmex.so.  On i386 sizes are 32-bit signed integers; on 64-bit hosts
 * they are size_t, as the 64-bit hosts pass them. */
#ifndef VXHOST_MEX_H
#define VXHOST_MEX_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mxArray_tag mxArray;

#if defined(__LP64__)
typedef size_t mwSize;
typedef size_t mwIndex;
#else
typedef int mwSize;
typedef int mwIndex;
#endif

typedef enum {
  mxUNKNOWN_CLASS = 0,
  mxCELL_CLASS,
  mxSTRUCT_CLASS,
  mxLOGICAL_CLASS,
  mxCHAR_CLASS,
  mxVOID_CLASS,
  mxDOUBLE_CLASS,
  mxSINGLE_CLASS,
  mxINT8_CLASS,
  mxUINT8_CLASS,
  mxINT16_CLASS,
  mxUINT16_CLASS,
  mxINT32_CLASS,
  mxUINT32_CLASS,
  mxINT64_CLASS,
  mxUINT64_CLASS,
  mxFUNCTION_CLASS
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

/* Queries */
mwSize mxGetM(const mxArray *a);
mwSize mxGetN(const mxArray *a);
mwSize mxGetNumberOfDimensions(const mxArray *a);
const mwSize *mxGetDimensions(const mxArray *a);
double *mxGetPr(const mxArray *a);
double mxGetScalar(const mxArray *a);
int mxGetString(const mxArray *a, char *buf, mwSize buflen);

/* Tests */
bool mxIsNumeric(const mxArray *a);
bool mxIsComplex(const mxArray *a);
bool mxIsSparse(const mxArray *a);
bool mxIsDouble(const mxArray *a);
bool mxIsChar(const mxArray *a);

/* IEEE values */
double mxGetInf(void);
bool mxIsInf(double x);
bool mxIsNaN(double x);

/* Creation */
mxArray *mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag);
mxArray *mxCreateNumericArray(mwSize ndim, const mwSize *dims,
                              mxClassID classid, mxComplexity flag);
mxArray *mxCreateDoubleScalar(double value);
void mxDestroyArray(mxArray *a);
/* Data left as it comes (here: a fill pattern, or zeros when mapped). */
mxArray *mxCreateUninitNumericArray(mwSize ndim, const mwSize *dims,
                                    mxClassID classid, mxComplexity flag);
mxArray *mxCreateUninitNumericMatrix(mwSize m, mwSize n, mxClassID classid,
                                     mxComplexity flag);

/* Memory */
void *mxMalloc(size_t n);
void *mxCalloc(size_t n, size_t size);
void *mxRealloc(void *ptr, size_t size);
void mxFree(void *ptr);

/* Messages */
void mexErrMsgTxt(const char *text)
#if defined(__GNUC__)
    __attribute__((noreturn))
#endif
    ;
int mexPrintf(const char *format, ...);

/* What every module exports. */
void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

#ifdef __cplusplus
}
#endif

#endif
