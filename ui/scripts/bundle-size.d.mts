export type FileSize = { file: string; raw: number; brotli: number };
export type Measured = {
  entry: string;
  mainFiles: FileSize[];
  mainBrotli: number;
  onDemand: FileSize[];
  onDemandBrotli: number;
};
export const MAIN_SCRIPT_BUDGET: number;
export function brotliSize(bytes: Uint8Array): number;
export function measureDist(dist: string): Measured;
export function sizeReport(measured: Measured): string;
export function staticImports(code: string): string[];
