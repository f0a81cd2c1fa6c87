// The service half of the Windows Installer interface: installed products, features, components and
// patches, and sessions (properties, directories, conditions, formatting, costing, states, messages).
#pragma once

#include "platform/installer/msi_service_defs.h"

extern "C" {

// Installed products.
INSTALLSTATE MsiQueryProductStateW(LPCWSTR product);
// The length goes in as the buffer's size in characters, terminator included, and comes back
// without it: a value of 5 characters needs a size of at least 6.
UINT MsiGetProductInfoW(LPCWSTR product, LPCWSTR property, LPWSTR value, LPDWORD valueLength);
// Callers start at index 0 and count up until ERROR_NO_MORE_ITEMS. No size is passed, so the
// buffer must hold 39 characters: a 38-character product code and its terminator.
UINT MsiEnumProductsW(DWORD index, LPWSTR productBuffer);
UINT MsiEnumRelatedProductsW(LPCWSTR upgradeCode, DWORD reserved, DWORD index, LPWSTR productBuffer);
// Only the transforms buffer has a length; the patch code needs room for 39 characters.
UINT MsiEnumPatchesW(LPCWSTR product, DWORD index, LPWSTR patchBuffer, LPWSTR transformsBuffer, LPDWORD transformsLength);
UINT MsiGetPatchInfoW(LPCWSTR patch, LPCWSTR attribute, LPWSTR value, LPDWORD valueLength);
INSTALLSTATE MsiQueryFeatureStateW(LPCWSTR product, LPCWSTR feature);
UINT MsiEnumFeaturesW(LPCWSTR product, DWORD index, LPWSTR featureBuffer, LPWSTR parentBuffer);
UINT MsiEnumClientsW(LPCWSTR component, DWORD index, LPWSTR productBuffer);
// Answers a state rather than an error code, so a buffer that is too small shows as
// INSTALLSTATE_MOREDATA.
INSTALLSTATE MsiGetComponentPathW(LPCWSTR product, LPCWSTR component, LPWSTR path, LPDWORD pathLength);
// Who the product was registered to (RegisterUser); buffers as MsiGetProductInfoW fills them.
USERINFOSTATE MsiGetUserInfoW(LPCWSTR product, LPWSTR userName, LPDWORD userNameLength, LPWSTR company, LPDWORD companyLength,
                              LPWSTR productId, LPDWORD productIdLength);
// Published components: the qualifiers of a category, and the path of the component a qualifier leads to. Nothing
// is installed on demand: a component that is not on the machine answers ERROR_FILE_NOT_FOUND.
UINT MsiEnumComponentQualifiersW(LPCWSTR category, DWORD index, LPWSTR qualifier, LPDWORD qualifierLength, LPWSTR appData,
                                 LPDWORD appDataLength);
UINT MsiProvideQualifiedComponentW(LPCWSTR category, LPCWSTR qualifier, DWORD installMode, LPWSTR path, LPDWORD pathLength);
UINT MsiConfigureProductW(LPCWSTR product, int installLevel, INSTALLSTATE installState);
UINT MsiConfigureProductExW(LPCWSTR product, int installLevel, INSTALLSTATE installState, LPCWSTR commandLine);

// Sessions.
UINT MsiOpenPackageW(LPCWSTR packagePath, MSIHANDLE* session);
UINT MsiOpenPackageExW(LPCWSTR packagePath, DWORD options, MSIHANDLE* session);
UINT MsiOpenProductW(LPCWSTR product, MSIHANDLE* session);
// The database handle belongs to the caller, who closes it apart from the session's; 0 means there
// is none.
MSIHANDLE MsiGetActiveDatabase(MSIHANDLE session);
LANGID MsiGetLanguage(MSIHANDLE session);
BOOL MsiGetMode(MSIHANDLE session, MSIRUNMODE mode);
UINT MsiSetMode(MSIHANDLE session, MSIRUNMODE mode, BOOL state);

// A property that is not set reads as empty text with ERROR_SUCCESS, so callers cannot tell the
// two apart.
UINT MsiGetPropertyW(MSIHANDLE session, LPCWSTR name, LPWSTR value, LPDWORD valueLength);
// Setting a null or empty value removes the property.
UINT MsiSetPropertyW(MSIHANDLE session, LPCWSTR name, LPCWSTR value);

// Target folders are resolved by costing, so the costing actions have to run in the session before
// this is asked.
UINT MsiGetTargetPathW(MSIHANDLE session, LPCWSTR folder, LPWSTR path, LPDWORD pathLength);
UINT MsiGetSourcePathW(MSIHANDLE session, LPCWSTR folder, LPWSTR path, LPDWORD pathLength);
UINT MsiSetTargetPathW(MSIHANDLE session, LPCWSTR folder, LPCWSTR path);

// Empty text answers MSICONDITION_NONE and a syntax error MSICONDITION_ERROR, so the result must
// not be tested as a plain truth value.
MSICONDITION MsiEvaluateConditionW(MSIHANDLE session, LPCWSTR condition);

UINT MsiDoActionW(MSIHANDLE session, LPCWSTR action);
UINT MsiSequenceW(MSIHANDLE session, LPCWSTR table, int mode);

// Gives two states: what is on the machine now, and what the session is set to do.
UINT MsiGetFeatureStateW(MSIHANDLE session, LPCWSTR feature, INSTALLSTATE* installed, INSTALLSTATE* action);
UINT MsiSetFeatureStateW(MSIHANDLE session, LPCWSTR feature, INSTALLSTATE state);
UINT MsiGetComponentStateW(MSIHANDLE session, LPCWSTR component, INSTALLSTATE* installed, INSTALLSTATE* action);
UINT MsiSetComponentStateW(MSIHANDLE session, LPCWSTR component, INSTALLSTATE state);
UINT MsiSetInstallLevel(MSIHANDLE session, int level);
// The result is a mask with one bit for each state, at the position of its value:
// INSTALLSTATE_LOCAL is 3, so its bit is 8.
UINT MsiGetFeatureValidStatesW(MSIHANDLE session, LPCWSTR feature, LPDWORD validStates);
// Costs count units of 512 bytes, so 4 means 2048 bytes.
UINT MsiGetFeatureCostW(MSIHANDLE session, LPCWSTR feature, MSICOSTTREE tree, INSTALLSTATE state, int* cost);
UINT MsiEnumComponentCostsW(MSIHANDLE session, LPCWSTR component, DWORD index, INSTALLSTATE state, LPWSTR drive,
                            LPDWORD driveLength, int* cost, int* temporaryCost);

// Messages, logging and the user interface.
int MsiProcessMessage(MSIHANDLE session, INSTALLMESSAGE type, MSIHANDLE record);
// A null file name turns logging off.
UINT MsiEnableLogW(DWORD logMode, LPCWSTR logFile, DWORD attributes);
INSTALLUILEVEL MsiSetInternalUI(INSTALLUILEVEL level, HWND* window);
// Answers the previous handler, which lets a caller put it back afterwards.
INSTALLUI_HANDLERW MsiSetExternalUIW(INSTALLUI_HANDLERW handler, DWORD messageFilter, LPVOID context);

}  // extern "C"
