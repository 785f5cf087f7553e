export declare const SLOWDOWN: number;
export declare function ceiling(ms: number): number;
