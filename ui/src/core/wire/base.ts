// The plain values every record is written in.

export type Iso = string;
export type Id = string;
