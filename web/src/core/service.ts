// Build settings of the page: where the maker's service API lives, and the
// platform name this build reports. The defaults name a reserved domain, so a
// build that sets nothing never reaches out.

declare const __VX_SERVICE_API__: string | undefined;
declare const __VX_PLATFORM__: string | undefined;

export const SERVICE_API: string = typeof __VX_SERVICE_API__ === 'string' ? __VX_SERVICE_API__ : 'https://api.vantrix.invalid';
export const BUILD_PLATFORM: string = typeof __VX_PLATFORM__ === 'string' ? __VX_PLATFORM__ : 'linux';
