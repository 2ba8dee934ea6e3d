// The reference for the program's output convention: Go's encoding/json
// decodes each answer into map[string]any and writes it again, and fmt's
// %v gives the plain text form. It reads records from standard input and
// answers each in turn on standard output, so one process serves a whole
// run of the differential test (oracle_test.cc).
//
// A record in: the decimal length of the answer, a line feed, the answer's
// bytes. A record out: "ok" or "bad" (the answer is not one JSON object or
// null), a space, the lengths of the two texts that follow, a line feed,
// then the answer written again as JSON with its line feed, and the agent
// listing that the plain "agents" command prints for it: the id, name and
// mission_state of each element of the answer's "agents" array, joined by
// tabs, one line each.
//
// Go before 1.22 writes U+0008 and U+000C as \u0008 and \u000c; the
// convention, like Go 1.22 and later, writes them as \b and \f. The two
// are mapped on the written text, escape by escape: \u0008 becomes \b and
// \u000c becomes \f, and nothing else changes.
package main

import (
	"bufio"
	"bytes"
	"encoding/json"
	"fmt"
	"io"
	"os"
	"strconv"
)

// The escapes of Go 1.22 and later for backspace and form feed.
func mapEscapes(b []byte) []byte {
	var out bytes.Buffer
	for i := 0; i < len(b); i++ {
		if b[i] != '\\' {
			out.WriteByte(b[i])
			continue
		}
		switch {
		case bytes.HasPrefix(b[i:], []byte(`\u0008`)):
			out.WriteString(`\b`)
			i += 5
		case bytes.HasPrefix(b[i:], []byte(`\u000c`)):
			out.WriteString(`\f`)
			i += 5
		default:
			// Any other escape: its backslash and the byte after it.
			out.Write(b[i : i+2])
			i++
		}
	}
	return out.Bytes()
}

func answer(text []byte) (ok bool, written, plain []byte) {
	var m map[string]any
	if err := json.Unmarshal(text, &m); err != nil {
		return false, nil, nil
	}
	j, err := json.Marshal(m)
	if err != nil {
		return false, nil, nil
	}
	written = append(mapEscapes(j), '\n')
	var listing bytes.Buffer
	if agents, isArray := m["agents"].([]any); isArray {
		for _, a := range agents {
			agent, _ := a.(map[string]any)
			fmt.Fprintf(&listing, "%v\t%v\t%v\n",
				agent["id"], agent["name"], agent["mission_state"])
		}
	}
	return true, written, listing.Bytes()
}

func main() {
	in := bufio.NewReader(os.Stdin)
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	for {
		line, err := in.ReadString('\n')
		if err == io.EOF && line == "" {
			return
		}
		if err != nil {
			fmt.Fprintln(os.Stderr, "oracle: reading a record:", err)
			os.Exit(1)
		}
		n, err := strconv.Atoi(line[:len(line)-1])
		if err != nil || n < 0 {
			fmt.Fprintln(os.Stderr, "oracle: bad record length", line)
			os.Exit(1)
		}
		text := make([]byte, n)
		if _, err := io.ReadFull(in, text); err != nil {
			fmt.Fprintln(os.Stderr, "oracle: reading a record:", err)
			os.Exit(1)
		}
		ok, written, plain := answer(text)
		status := "bad"
		if ok {
			status = "ok"
		}
		fmt.Fprintf(out, "%s %d %d\n", status, len(written), len(plain))
		out.Write(written)
		out.Write(plain)
		// Each answer goes out before the next record is read, so the
		// test may ask one at a time.
		out.Flush()
	}
}
